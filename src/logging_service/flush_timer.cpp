#include "logging_service/flush_timer.hpp"

#include "logging_service/logging_service.hpp"

namespace pellorin {

LogFlushTimer::LogFlushTimer(std::shared_ptr<RwLocked<LoggingService>> service)
    : service_(std::move(service)) {
    // Sleeping with no row waiting, the timer learns of the first one from the service.
    service_->write([this](LoggingService& s) {
        s.on_rows_waiting([this] {
            {
                std::lock_guard lock(mutex_);
                rows_waiting_ = true;
            }
            wake_.notify_one();
        });
    });
    thread_ = std::thread([this] { run(); });
}

LogFlushTimer::~LogFlushTimer() {
    service_->write([](LoggingService& s) { s.on_rows_waiting({}); });
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void LogFlushTimer::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        rows_waiting_ = false;
        lock.unlock();
        // A steady wait: a wall clock set back must not hold rows back with it.
        auto left = service_->write([](LoggingService& s) {
            s.flush_if_overdue();
            return s.time_to_flush();
        });
        lock.lock();
        auto woken = [this] { return stopping_ || rows_waiting_; };
        if (left) wake_.wait_for(lock, *left, woken);
        else wake_.wait(lock, woken);
    }
}

}  // namespace pellorin
