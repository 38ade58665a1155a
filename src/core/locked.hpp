#pragma once
// The locks around the shared states and services: command handlers, the
// monitoring engine and the background tasks all reach them through these.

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

// A state behind a plain mutex (session map, transport pool, scan-cancel flag).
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

// Set by cancel_device_scan, read by the device range scan between units.
using ScanCancelFlag = Guarded<bool>;

}  // namespace pellorin
