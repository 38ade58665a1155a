/*
 * Keeps each event emitted through the app handle under one mutex and wakes every waiter on each
 * one; readers get copies, and wait_for checks the stored events first, so an event that came
 * before the call counts.
 */
#include "support/event_recorder.hpp"

namespace pellorin::testing {

void EventRecorder::emit(const std::string& event, const app::Json& payload) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back({event, payload});
    }
    // Notified after the lock is released, so woken waiters need not block on it.
    changed_.notify_all();
}

std::vector<RecordedEvent> EventRecorder::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<RecordedEvent> EventRecorder::events(const std::string& name) const {
    std::vector<RecordedEvent> out;
    // Filters a copy taken under the lock, so moving entries out leaves the stored events
    // untouched.
    for (auto& e : events())
        if (e.name == name) out.push_back(std::move(e));
    return out;
}

bool EventRecorder::wait_for(const std::string& name, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        for (const auto& e : events_)
            if (e.name == name) return true;
        return false;
    });
}

}  // namespace pellorin::testing
