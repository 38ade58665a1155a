#pragma once
// An application handle that keeps every emitted event, for tests of code
// that reports through events from threads of its own.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/backend.hpp"

namespace pellorin::testing {

struct RecordedEvent {
    std::string name;
    app::Json payload;
};

class EventRecorder : public app::AppHandle {
public:
    void emit(const std::string& event, const app::Json& payload) override;
    void exit(int code) override {}

    std::vector<RecordedEvent> events() const;
    std::vector<RecordedEvent> events(const std::string& name) const;
    // Waits until an event of that name has come; false after the timeout.
    bool wait_for(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
};

}  // namespace pellorin::testing
