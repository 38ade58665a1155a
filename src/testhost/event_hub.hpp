#pragma once
// Fans emitted events out to every connected event stream, in emit order.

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

    std::shared_ptr<Subscription> subscribe();
    void unsubscribe(const std::shared_ptr<Subscription>& s);

    // Queues one event for every subscriber.
    void publish(const std::string& event, const std::string& data);

    // The next frame, or nothing when none arrived within the wait.
    static std::optional<std::string> next(Subscription& s, std::chrono::milliseconds wait);

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<Subscription>> subscribers_;
};

}  // namespace pellorin::testhost
