#pragma once
// The application handle of the tests: keeps every emitted event (from any
// thread), can be told to fail its emits, and keeps the exit code asked for.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.hpp"
#include "json/node.hpp"

namespace pellorin::testing {

struct RecordedEvent {
    std::string name;
    json::Json payload;
};

class FakeAppHandle : public AppHandle {
public:
    void emit(const std::string& event, const json::Json& payload) override;
    void exit(int code) override;

    std::vector<RecordedEvent> events() const;
    std::vector<RecordedEvent> events(const std::string& name) const;
    // The events so far, forgotten here.
    std::vector<RecordedEvent> take_events();
    // Waits until an event of that name has come; false after the timeout.
    bool wait_for(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    // Every later emit throws std::runtime_error(reason) and records nothing.
    void fail_emits(std::string reason);
    // Emits asked for, failed ones included.
    std::size_t emit_calls() const;
    // The code of the last exit asked for; -1 before any.
    int exit_code() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
    std::optional<std::string> failure_;
    std::size_t emit_calls_ = 0;
    int exit_code_ = -1;
};

}  // namespace pellorin::testing
