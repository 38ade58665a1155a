/*
 * Keeps a list of subscriptions, each a frame queue with its own mutex and condition variable.
 * publish formats one SSE frame and appends it to every queue while holding the hub lock, and each
 * reader thread pulls its frames with next.
 */
#include "testhost/event_hub.hpp"

#include <algorithm>

namespace pellorin::testhost {

std::shared_ptr<EventHub::Subscription> EventHub::subscribe() {
    auto s = std::make_shared<Subscription>();
    std::lock_guard lock(mutex_);
    // This runs under the hub lock, so the start id and the frame that follows agree: with 5
    // events published, the stream opens with id 5 and its next frame has id 6.
    if (numbered_) s->frames.push_back("id: " + std::to_string(published_) + "\nevent: start\ndata: " + start_data_ + "\n\n");
    subscribers_.push_back(s);
    return s;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscription>& s) {
    std::lock_guard lock(mutex_);
    std::erase(subscribers_, s);
}

void EventHub::publish(const std::string& event, const std::string& data) {
    // Holding the hub lock while queueing keeps one global order across subscribers.
    std::lock_guard lock(mutex_);
    ++published_;
    const std::string frame =
        (numbered_ ? "id: " + std::to_string(published_) + "\n" : std::string()) + "event: " + event + "\ndata: " + data + "\n\n";
    for (auto& s : subscribers_) {
        {
            std::lock_guard sl(s->mutex);
            s->frames.push_back(frame);
        }
        s->ready.notify_one();
    }
}

std::uint64_t EventHub::published() {
    std::lock_guard lock(mutex_);
    return published_;
}

std::optional<std::string> EventHub::next(Subscription& s, std::chrono::milliseconds wait) {
    std::unique_lock lock(s.mutex);
    // An empty queue at the deadline gives nothing, and so does a closed subscription with nothing
    // queued.
    if (!s.ready.wait_for(lock, wait, [&] { return !s.frames.empty() || s.closed; })) return std::nullopt;
    if (s.frames.empty()) return std::nullopt;
    std::string frame = std::move(s.frames.front());
    s.frames.pop_front();
    return frame;
}

}  // namespace pellorin::testhost
