/*
 * Sets up the test host's httplib server. install makes an ElasticThreadPool the task queue, caps
 * body size and keep-alive, lowers malloc's mmap threshold, and checks Host, chunked bodies and
 * non-POST origins before routing. post wraps a POST handler with origin and JSON content-type
 * checks, and after a body of at least kReturnMemoryAfterBytes it asks MemoryReturner for delayed
 * malloc_trim calls. StreamGate counts open event streams against kMaxEventStreams, and
 * refuse_stream writes the 503 answer for one stream too many.
 */
#include "testhost/http_guard.hpp"

#include <malloc.h>

#include <algorithm>
#include <cctype>

namespace pellorin::testhost {

// ---- elastic pool -----------------------------------------------------------

ElasticThreadPool::ElasticThreadPool(std::size_t base, std::size_t max, std::chrono::milliseconds idle_retire)
    : base_(base), max_(std::max(base, max)), idle_retire_(idle_retire) {}

ElasticThreadPool::~ElasticThreadPool() { shutdown(); }

void ElasticThreadPool::enqueue(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    if (shutdown_) return;
    jobs_.push_back(std::move(fn));
    // Retired threads are joined here, under the lock, before the live count is weighed. Example:
    // with one idle thread and two queued jobs, a new thread starts.
    reap_finished();
    // Every queued task beyond the idle threads gets a thread of its own.
    if (jobs_.size() > idle_ && live_ < max_) {
        // A list keeps this iterator valid while other entries are erased, so the thread can mark
        // its own entry finished. The thread starts while enqueue holds the lock and waits in work
        // until enqueue returns.
        auto self = workers_.emplace(workers_.end());
        ++live_;
        self->thread = std::thread([this, self] { work(self); });
    } else {
        ready_.notify_one();
    }
}

void ElasticThreadPool::shutdown() {
    std::list<Worker> workers;
    {
        std::lock_guard lock(mutex_);
        // A second call after the workers have been joined does nothing. Workers are joined
        // outside the lock because each one needs the lock to see shutdown_.
        if (shutdown_ && workers_.empty()) return;
        shutdown_ = true;
        ready_.notify_all();
        workers.swap(workers_);
    }
    for (auto& w : workers)
        if (w.thread.joinable()) w.thread.join();
}

void ElasticThreadPool::reap_finished() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->finished) {
            it->thread.join();  // it has left work() already, or is about to
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void ElasticThreadPool::work(std::list<Worker>::iterator self) {
    std::unique_lock lock(mutex_);
    for (;;) {
        while (jobs_.empty() && !shutdown_) {
            ++idle_;
            // idle_ counts the threads in this wait, and enqueue weighs it against the queue
            // length.
            const bool woken = ready_.wait_for(lock, idle_retire_, [&] { return !jobs_.empty() || shutdown_; });
            --idle_;
            // A thread retires only on a timeout while more than base_ threads are live; live_
            // drops under the lock, so enqueue may start another thread at once.
            if (!woken && live_ > base_) {
                --live_;
                self->finished = true;  // joined by the next enqueue or by shutdown
                return;
            }
        }
        // Jobs still queued when shutdown is set are not run.
        if (shutdown_) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

// ---- event streams --------------------------------------------------------------

bool StreamGate::try_open() {
    // compare_exchange_weak reloads open when it fails, so the limit is checked again against the
    // fresh count and is never passed.
    std::size_t open = open_.load();
    do {
        if (open >= kMaxEventStreams) return false;
    } while (!open_.compare_exchange_weak(open, open + 1));
    return true;
}

// Only for a stream that try_open admitted.
void StreamGate::close() { open_.fetch_sub(1); }

void refuse_stream(httplib::Response& res) {
    res.status = 503;
    res.set_content("too many open event streams (at most " + std::to_string(kMaxEventStreams) + ")", "text/plain");
}

// ---- memory -------------------------------------------------------------------

MemoryReturner::MemoryReturner() {
    // Waits until a due time is set, then sleeps until that time unless the object is stopping.
    thread_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || due_; });
            if (stopping_) return;
            if (wake_.wait_until(lock, *due_, [&] { return stopping_; })) return;
            if (std::chrono::steady_clock::now() < *due_) continue;  // a later request moved it
            // Again a while later: on a loaded machine the parsed body may be freed only then.
            due_.reset();
            // trims_ steps through kTrimDelays: each trim schedules the next delay, and after the
            // last one due_ stays empty until another large request.
            if (++trims_ < kTrimDelays.size()) due_ = std::chrono::steady_clock::now() + kTrimDelays[trims_];
            // malloc_trim runs without the lock, so after_large_request never waits on it.
            lock.unlock();
            ::malloc_trim(0);
            lock.lock();
        }
    });
}

MemoryReturner::~MemoryReturner() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void MemoryReturner::after_large_request() {
    {
        std::lock_guard lock(mutex_);
        trims_ = 0;
        // Each large request starts the series over from the first delay, so a run of them pushes
        // the first trim later.
        due_ = std::chrono::steady_clock::now() + kTrimDelays[0];
    }
    wake_.notify_all();
}

// ---- requests -----------------------------------------------------------------

bool RequestGuard::is_json_content_type(const std::string& value) {
    // The media type before any parameter, without surrounding blanks, in any case.
    std::string type = value.substr(0, value.find(';'));
    auto blank = [](unsigned char c) { return c == ' ' || c == '\t'; };
    while (!type.empty() && blank(static_cast<unsigned char>(type.back()))) type.pop_back();
    std::size_t start = 0;
    while (start < type.size() && blank(static_cast<unsigned char>(type[start]))) ++start;
    type.erase(0, start);
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Example: " Application/JSON ; charset=utf-8" is cut to " Application/JSON ", then trimmed
    // and lowered to "application/json", so it passes; an empty or missing header fails.
    return type == "application/json";
}

bool RequestGuard::own_host(const std::string& host) const {
    const std::string p = std::to_string(port_);
    // The match is exact with this port: "localhost" alone, another port or any other name is
    // refused.
    return host == "127.0.0.1:" + p || host == "localhost:" + p;
}

bool RequestGuard::allowed_origin(const httplib::Request& req) const {
    if (!req.has_header("Origin")) return true;
    const std::string origin = req.get_header_value("Origin");
    constexpr std::string_view scheme = "http://";
    return origin.rfind(scheme, 0) == 0 && own_host(origin.substr(scheme.size()));
}

void RequestGuard::install(httplib::Server& server) {
    server.set_tcp_nodelay(true);  // before binding: accepted sockets inherit it
    // httplib calls this factory for its task queue. Each queue is a pool of kBaseThreads threads
    // that grows to kMaxThreads, and a thread above the base leaves after 30 s idle.
    server.new_task_queue = [] { return new ElasticThreadPool(kBaseThreads, kMaxThreads, std::chrono::seconds(30)); };
    server.set_keep_alive_max_count(1000);
    server.set_payload_max_length(kMaxBodyBytes);
    // Large blocks (bodies, answers) are mapped on their own and unmapped when freed.
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kReturnMemoryAfterBytes));

    // Only requests addressed to this host by its loopback name are served;
    // requests without a body are checked for their origin here as well.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // A Host other than a loopback name with this port gets 403 before any route runs.
        if (!own_host(req.get_header_value("Host"))) {
            res.status = 403;
            res.set_content("forbidden host", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.has_header("Transfer-Encoding")) {
            // httplib holds a chunked body to no limit; our clients always send a length.
            res.status = 411;
            // The body is left unread, so the connection is closed instead of reused.
            res.set_header("Connection", "close");
            res.set_content("a request body must come with a Content-Length", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        // POST origins are checked by the wrapper from post().
        if (req.method != "POST" && !allowed_origin(req)) {
            res.status = 403;
            res.set_content("forbidden origin", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& res) {
            // Only an over-long body gets its own text; other errors keep httplib's answer.
            if (res.status != 413) return httplib::Server::HandlerResponse::Unhandled;
            res.set_content("request body too large (at most " + std::to_string(kMaxBodyBytes) + " bytes)",
                            "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }));
}

httplib::Server::Handler RequestGuard::post(httplib::Server::Handler handler) const {
    return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        // Checks run in this order: origin (403), then media type (415), and only then does the
        // handler see the request.
        if (!allowed_origin(req)) {
            res.status = 403;
            return res.set_content("forbidden origin", "text/plain");
        }
        if (!is_json_content_type(req.get_header_value("Content-Type"))) {
            res.status = 415;
            return res.set_content("a POST body must be application/json", "text/plain");
        }
        handler(req, res);
        // Memory return is asked for after the answer is built, whatever status the handler set.
        if (req.body.size() >= kReturnMemoryAfterBytes) memory_.after_large_request();
    };
}

}  // namespace pellorin::testhost
