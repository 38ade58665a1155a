#pragma once
// Reads the test host's event stream (GET /events) on a thread of its own and
// queues the events in arrival order.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace httplib {
class Client;
}

namespace pellorin::testing {

class SseReader {
public:
    struct Event {
        std::string name;
        std::string data;
    };

    // Returns once the stream is open (the host has subscribed it).
    explicit SseReader(int port);
    ~SseReader();
    SseReader(const SseReader&) = delete;
    SseReader& operator=(const SseReader&) = delete;

    // The next event, or nothing when none arrives within the wait.
    std::optional<Event> next(std::chrono::milliseconds wait);

private:
    void feed(const char* data, std::size_t size);

    std::unique_ptr<httplib::Client> client_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Event> events_;
    std::string pending_;
    bool open_ = false;
    bool ended_ = false;
    bool stopping_ = false;
    std::thread reader_;
};

}  // namespace pellorin::testing
