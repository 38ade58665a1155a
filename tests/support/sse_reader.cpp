/*
 * Opens GET /events on a background thread and parses the server-sent-events body into name/data
 * events queued in a deque. The constructor blocks until the response headers arrive or the
 * request ends. next pops events, and the destructor sets stopping_ and stops the client so the
 * thread can be joined. Flags, buffer and queue are all guarded by mutex_ and signalled through
 * changed_.
 */
#include "support/sse_reader.hpp"

#include <stdexcept>

#include <httplib.h>

namespace pellorin::testing {

SseReader::SseReader(int port) : client_(std::make_unique<httplib::Client>("127.0.0.1", port)) {
    // A stream silent for 30 s ends the request.
    client_->set_read_timeout(30, 0);
    reader_ = std::thread([this] {
        client_->Get(
            "/events",
            [this](const httplib::Response&) {
                std::lock_guard lock(mutex_);
                open_ = true;
                changed_.notify_all();
                return true;
            },
            [this](const char* data, std::size_t size) {
                feed(data, size);
                std::lock_guard lock(mutex_);
                // Returning false aborts the transfer once the destructor has asked to stop.
                return !stopping_;
            });
        // Reached however Get returns, so waiters in the constructor and next stop waiting.
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [this] { return open_ || ended_; });
    if (!open_) throw std::runtime_error("event stream did not open");
}

SseReader::~SseReader() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    client_->stop();
    reader_.join();
}

void SseReader::feed(const char* data, std::size_t size) {
    std::lock_guard lock(mutex_);
    pending_.append(data, size);
    // Frames end at a blank line, and a partial frame stays in pending_ for the next call: "event:
    // a\ndata: 1\n\nev" yields one event and keeps "ev".
    for (std::size_t end; (end = pending_.find("\n\n")) != std::string::npos;) {
        std::string frame = pending_.substr(0, end);
        pending_.erase(0, end + 2);
        Event event;
        std::size_t at = 0;
        while (at < frame.size()) {
            std::size_t eol = frame.find('\n', at);
            if (eol == std::string::npos) eol = frame.size();
            std::string line = frame.substr(at, eol - at);
            // Only the exact "event: " and "data: " prefixes count; a later data line replaces an
            // earlier one.
            if (line.rfind("event: ", 0) == 0) event.name = line.substr(7);
            if (line.rfind("data: ", 0) == 0) event.data = line.substr(6);
            at = eol + 1;
        }
        if (!event.name.empty()) events_.push_back(std::move(event));  // keep-alive comments carry none
    }
    changed_.notify_all();
}

std::optional<SseReader::Event> SseReader::next(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // A false result means the wait ran out with nothing queued.
    if (!changed_.wait_for(lock, wait, [this] { return !events_.empty() || ended_; })) return std::nullopt;
    // The stream ended and the queue is empty, so nothing more can come.
    if (events_.empty()) return std::nullopt;
    Event event = std::move(events_.front());
    events_.pop_front();
    return event;
}

}  // namespace pellorin::testing
