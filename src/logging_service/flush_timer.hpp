#pragma once
// The logging service's flush timer: rows a logger took reach its file within
// the auto-flush interval even when no further row comes to flush them.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/locked.hpp"

namespace pellorin {

class LoggingService;

class LogFlushTimer {
public:
    explicit LogFlushTimer(std::shared_ptr<RwLocked<LoggingService>> service);
    ~LogFlushTimer();  // stops and joins the thread

    LogFlushTimer(const LogFlushTimer&) = delete;
    LogFlushTimer& operator=(const LogFlushTimer&) = delete;

private:
    void run();

    std::shared_ptr<RwLocked<LoggingService>> service_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool deadline_moved_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace pellorin
