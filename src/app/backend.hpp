#pragma once
// The back end as a host (desktop shell or test host) sees it: start-up of
// every state and service, the background tasks, and command dispatch.

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/app_handle.hpp"

namespace pellorin {
class AutoSaveTimer;
class LogFlushTimer;
}

namespace pellorin::app {

using Json = nlohmann::ordered_json;

// One answer per command call: the result, or the error text.
struct Answer {
    bool ok;
    Json value;  // the result when ok, else a JSON string holding the error text
};
using Reply = std::function<void(Answer)>;

// Start-up stopped; what() is the line for standard error, exit code 101.
class StartupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct AppState;
class Dispatcher;

class Backend {
public:
    // Creates the shared states and services in start-up order, with the
    // workspaces folder under working_dir. Throws StartupError.
    Backend(std::shared_ptr<AppHandle> app, const std::filesystem::path& working_dir);
    ~Backend();

    // The setup step: starts the monitoring engine, the auto-save timer and the log flush timer.
    void start_background_tasks();

    // Hands a call to its handler on the worker pool and returns true; returns
    // false (reply untouched) when the name is not a command.
    bool dispatch(const std::string& name, Json args, Reply reply);

    // The host's answer to an unknown command name.
    static std::string not_found_text(const std::string& name) { return "Command " + name + " not found"; }

    AppState& state() { return *state_; }

private:
    std::shared_ptr<AppState> state_;
    std::unique_ptr<Dispatcher> dispatcher_;
    std::unique_ptr<AutoSaveTimer> auto_save_timer_;
    std::unique_ptr<LogFlushTimer> log_flush_timer_;
};

}  // namespace pellorin::app
