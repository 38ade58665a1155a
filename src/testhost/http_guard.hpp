#pragma once
// What keeps the test host answering and keeps other web pages out:
//
// - every accepted connection has TCP_NODELAY (inherited from the listening
//   socket), so a keep-alive answer is never held back by Nagle's algorithm;
// - connections are served by a pool that grows when every thread is busy,
//   and open event streams are capped well below its size, so streams (or
//   slow clients) never take the threads that commands need;
// - a request body over kMaxBodyBytes is refused with 413, and the memory a
//   large body took is given back once its request is answered;
// - a request whose Origin header is present and is not the host's own
//   origin is refused with 403;
// - a POST must carry an application/json body (415 otherwise), so a page of
//   another site cannot send one without asking first (CORS preflight, which
//   the host never grants).

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <httplib.h>

namespace pellorin::testhost {

// Far above a real workspace; a few such bodies at once must not exhaust memory.
inline constexpr std::size_t kMaxBodyBytes = 64u << 20;

// After a POST with a body at least this large the heap's free memory goes
// back to the system, so a large request does not keep the host's memory.
inline constexpr std::size_t kReturnMemoryAfterBytes = 1u << 20;

// Event streams open at once, over all stream endpoints.
inline constexpr std::size_t kMaxEventStreams = 256;

// Threads the pool never goes below, and never above.
inline constexpr std::size_t kBaseThreads = 8;
inline constexpr std::size_t kMaxThreads = 1024;

// A task queue that starts another thread whenever a task would otherwise
// wait; threads beyond the base retire after a while without work.
class ElasticThreadPool : public httplib::TaskQueue {
public:
    ElasticThreadPool(std::size_t base, std::size_t max, std::chrono::milliseconds idle_retire);
    ~ElasticThreadPool() override;

    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

private:
    struct Worker {
        std::thread thread;
        bool finished = false;
    };
    void work(std::list<Worker>::iterator self);
    void reap_finished();  // needs mutex_

    const std::size_t base_, max_;
    const std::chrono::milliseconds idle_retire_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::list<Worker> workers_;
    std::size_t live_ = 0;
    std::size_t idle_ = 0;
    bool shutdown_ = false;
};

// Gives the heap's free memory back to the system a moment after the last
// large request: the command that parsed the body frees it on a worker of its
// own, just after the answer, so trimming at once would come too early; it
// trims a few times, the last some seconds later, for a loaded machine.
class MemoryReturner {
public:
    MemoryReturner();
    ~MemoryReturner();
    void after_large_request();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    static constexpr std::array<std::chrono::milliseconds, 3> kTrimDelays{
        std::chrono::milliseconds(200), std::chrono::milliseconds(1000), std::chrono::milliseconds(4000)};
    std::optional<std::chrono::steady_clock::time_point> due_;
    std::size_t trims_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

// Counts the open event streams; a stream over the cap is refused.
class StreamGate {
public:
    bool try_open();
    void close();
    std::size_t open() const { return open_.load(); }

private:
    std::atomic<std::size_t> open_{0};
};

// Checks every request against the host's own address (127.0.0.1 or
// localhost with its port).
class RequestGuard {
public:
    explicit RequestGuard(const int& port) : port_(port) {}

    // Sets up the server: nodelay, elastic pool, body limit, the Host and
    // Origin checks before routing and the 413 text.
    void install(httplib::Server& server);

    // Wraps a POST handler: the content type and origin are checked once the
    // body has been read (refusing before reading it would leave the body in
    // the keep-alive stream).
    httplib::Server::Handler post(httplib::Server::Handler handler) const;

    StreamGate& streams() { return streams_; }

    static bool is_json_content_type(const std::string& value);

private:
    bool own_host(const std::string& host) const;
    bool allowed_origin(const httplib::Request& req) const;

    const int& port_;
    StreamGate streams_;
    mutable MemoryReturner memory_;
};

// Refuses a stream request over the cap; the caller answers then returns.
void refuse_stream(httplib::Response& res);

}  // namespace pellorin::testhost
