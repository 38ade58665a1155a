/*
 * Records emitted events under one mutex and wakes waiters through a condition variable, so a test
 * thread can wait for an event that another thread emits.
 */
#include "support/fake_app_handle.hpp"

#include <stdexcept>
#include <utility>

namespace pellorin::testing {

void FakeAppHandle::emit(const std::string& event, const json::Json& payload) {
    {
        std::lock_guard lock(mutex_);
        // Counted before the failure check, so emits that throw are counted too.
        ++emit_calls_;
        if (failure_) throw std::runtime_error(*failure_);
        events_.push_back({event, payload});
    }
    // Notified after the lock is released; an emit that throws records nothing and notifies no
    // one.
    changed_.notify_all();
}

void FakeAppHandle::exit(int code) {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
}

std::vector<RecordedEvent> FakeAppHandle::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<RecordedEvent> FakeAppHandle::events(const std::string& name) const {
    std::vector<RecordedEvent> out;
    // Filters a copy taken under the lock, so the filtering itself runs unlocked.
    for (auto& e : events())
        if (e.name == name) out.push_back(std::move(e));
    return out;
}

std::vector<RecordedEvent> FakeAppHandle::take_events() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
}

bool FakeAppHandle::wait_for(const std::string& name, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate scans every event so far, so one recorded before the call returns true at
    // once, unless take_events has removed it.
    return changed_.wait_for(lock, timeout, [&] {
        for (const auto& e : events_)
            if (e.name == name) return true;
        return false;
    });
}

void FakeAppHandle::fail_emits(std::string reason) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(reason);
}

std::size_t FakeAppHandle::emit_calls() const {
    std::lock_guard lock(mutex_);
    return emit_calls_;
}

int FakeAppHandle::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

}  // namespace pellorin::testing
