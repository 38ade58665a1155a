#pragma once
// The locks around the shared states and services: command handlers, the
// monitoring engine and the background tasks all reach them through these.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace pellorin {

// A service behind a reader-writer lock: queries share the read side,
// changes take the write side; each holds it for one service call.
template <class T>
class RwLocked {
public:
    template <class... Args>
    explicit RwLocked(Args&&... args) : value_(std::forward<Args>(args)...) {}

    template <class F>
    decltype(auto) read(F&& f) {
        std::shared_lock lock(mutex_);
        return std::forward<F>(f)(value_);
    }

    template <class F>
    decltype(auto) write(F&& f) {
        std::unique_lock lock(mutex_);
        return std::forward<F>(f)(value_);
    }

private:
    std::shared_mutex mutex_;
    T value_;
};

// A state behind a plain mutex (session map, transport pool).
template <class T>
class Guarded {
public:
    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }

private:
    std::mutex mutex_;
    T value_;
};

// cancel_device_scan stops every device range scan running at that moment;
// a scan started later is not touched by it. A flag that each scan cleared
// as it started would undo a cancellation meant for a scan still running,
// so the cancellations are counted and each scan compares with its start.
class ScanCancelFlag {
public:
    // Taken by a scan as it starts.
    std::uint64_t started() const { return cancellations_.load(); }
    bool cancelled_since(std::uint64_t started) const { return cancellations_.load() != started; }
    void cancel_running() { ++cancellations_; }

private:
    std::atomic<std::uint64_t> cancellations_{0};
};

}  // namespace pellorin
