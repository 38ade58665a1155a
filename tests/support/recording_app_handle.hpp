/*
 * Test double for app::AppHandle that stores each emitted event under a mutex, so emits from other
 * threads can be read back as a copy or drained with take_events. fail_emits makes emit throw,
 * imitating a closed window.
 */
#pragma once
// An application handle that keeps every emitted event, for tests.

#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/backend.hpp"

namespace pellorin::testing {

class RecordingAppHandle : public app::AppHandle {
public:
    struct Event {
        std::string name;
        app::Json payload;
    };

    void emit(const std::string& event, const app::Json& payload) override {
        std::lock_guard lock(mutex_);
        // Checked before push_back, so a failing emit records nothing.
        if (failing_) throw std::runtime_error("window closed");
        events_.push_back({event, payload});
    }
    void exit(int code) override { exit_code_ = code; }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<Event> take_events() {
        std::lock_guard lock(mutex_);
        // Leaves the list empty, so the next call returns only later events.
        return std::exchange(events_, {});
    }
    // Every later emit throws "window closed".
    void fail_emits(bool on) {
        std::lock_guard lock(mutex_);
        failing_ = on;
    }
    int exit_code() const { return exit_code_; }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    bool failing_ = false;
    int exit_code_ = -1;
};

}  // namespace pellorin::testing
