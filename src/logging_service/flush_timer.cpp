#include "logging_service/flush_timer.hpp"

#include "logging_service/logging_service.hpp"

namespace pellorin {

LogFlushTimer::LogFlushTimer(std::shared_ptr<RwLocked<LoggingService>> service)
    : service_(std::move(service)) {
    // Sleeping on a deadline, or with no row waiting, the timer learns from the
    // service when the deadline moved: a first row, a shorter interval.
    service_->write([this](LoggingService& s) {
        s.on_deadline_change([this] {
            {
                std::lock_guard lock(mutex_);
                deadline_moved_ = true;
            }
            wake_.notify_one();
        });
    });
    thread_ = std::thread([this] { run(); });
}

LogFlushTimer::~LogFlushTimer() {
    service_->write([](LoggingService& s) { s.on_deadline_change({}); });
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
        deadline_moved_ = false;
        lock.unlock();
        auto deadline = service_->read([](LoggingService& s) {
            s.flush_if_overdue();
            return s.flush_deadline();
        });
        lock.lock();
        auto woken = [this] { return stopping_ || deadline_moved_; };
        // A steady deadline: a wall clock set back must not hold rows back with it.
        if (deadline) wake_.wait_until(lock, *deadline, woken);
        else wake_.wait(lock, woken);
    }
}

}  // namespace pellorin
