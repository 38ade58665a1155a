#pragma once
// Fans emitted events out to every connected event stream, in emit order.
// A numbered hub gives every frame an SSE id counting from 1, and opens each
// stream with a "start" event carrying the id reached so far, so a reader
// can tell how far its stream has come.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pellorin::testhost {

class EventHub {
public:
    struct Subscription {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::string> frames;  // ready-to-send SSE frames
        bool closed = false;
    };

    // start_data: the data of a numbered stream's "start" frame.
    explicit EventHub(bool numbered = false, std::string start_data = "null")
        : numbered_(numbered), start_data_(std::move(start_data)) {}

    std::shared_ptr<Subscription> subscribe();
    void unsubscribe(const std::shared_ptr<Subscription>& s);

    // Queues one event for every subscriber.
    void publish(const std::string& event, const std::string& data);

    // The number of events published so far (on a numbered hub, the id of the last).
    std::uint64_t published();

    // The next frame, or nothing when none arrived within the wait.
    static std::optional<std::string> next(Subscription& s, std::chrono::milliseconds wait);

private:
    const bool numbered_;
    const std::string start_data_;
    std::mutex mutex_;
    std::uint64_t published_ = 0;
    std::vector<std::shared_ptr<Subscription>> subscribers_;
};

}  // namespace pellorin::testhost
