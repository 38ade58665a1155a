/*
 * Holds the list of command names, the table of their handlers, and the path each call takes to
 * its one answer. CommandTable::add accepts only names in kCommandNames, each once.
 * Dispatcher::dispatch looks up the handler and posts it to the thread pool. There run_handler
 * wraps the arguments in an Invocation and turns the handler's result or exception into an Answer
 * for the reply. A handler that calls defer_answer, as answer_from_own_thread does, answers
 * through the reply later, and its return value is then dropped.
 */
#include "app/dispatcher.hpp"

#include <cassert>
#include <future>
#include <stdexcept>
#include <thread>

#include <asio/post.hpp>
#include <fmt/format.h>

namespace pellorin::app {

// The count in the type must equal the number of names listed; add() searches this array from
// start to end for each registration.
const std::array<std::string_view, 81> kCommandNames{
    // connections
    "test_connection", "test_enhanced_connection", "create_connection", "create_enhanced_connection",
    "get_connection_status", "get_enhanced_connection_stats", "get_connection_health",
    "get_enhanced_connection_health", "disconnect_connection", "disconnect_enhanced_connection",
    "list_connections", "list_enhanced_connections",
    // register access
    "read_register", "write_coil", "write_register", "write_multiple_coils", "write_multiple_registers",
    // formatting and processing
    "get_available_formats", "format_register_data", "parse_formatted_value", "process_register_data",
    "process_job_data", "get_register_processing_config", "set_register_processing_config",
    "clear_job_processing_configs", "update_register_label", "update_register_format", "update_register_scaling",
    // monitoring
    "start_monitoring", "stop_monitoring", "kill_monitoring", "remove_monitoring_session",
    "update_monitoring_session", "get_monitoring_status", "create_inactive_session", "get_batch_data",
    // traffic log
    "get_modbus_logs", "get_modbus_log_tail", "clear_modbus_logs", "set_logging_enabled", "restore_session_logs",
    "get_all_sessions_with_logs",
    // shell
    "close_app",
    // data logging
    "create_data_logger", "remove_data_logger", "list_data_loggers", "update_logger_config",
    "assign_job_to_logger", "unassign_job_from_logger", "log_register_data_command", "get_logging_stats",
    "log_register_data_batch", "flush_all_loggers", "cleanup_old_log_files", "export_log_data",
    // discovery
    "scan_slaves", "scan_addresses", "get_scan_progress", "cancel_scan", "scan_device_range",
    "cancel_device_scan", "ping_device", "export_scan_results",
    // workspaces
    "save_workspace", "save_workspace_fast", "load_workspace", "validate_workspace", "import_workspace",
    "create_new_workspace", "get_current_workspace", "create_workspace_backup", "export_workspace",
    "create_workspace_package", "get_workspace_info", "list_workspaces", "get_startup_workspace",
    "set_startup_workspace", "load_startup_workspace", "auto_save_workspace", "set_auto_save_enabled",
    "is_auto_save_enabled",
};

// Arguments that are not a JSON object (null, an array) hold no keys, so every required argument
// of such a call reads as missing.
const Json* Invocation::find(std::string_view key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(std::string(key));
    return it == args_.end() ? nullptr : &*it;
}

std::string Invocation::argument_error(std::string_view key, const std::string& reason) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

// The command name appears twice in the text. For key loggerId of create_data_logger it reads:
// "invalid args `loggerId` for command `create_data_logger`: command create_data_logger missing
// required key loggerId".
std::string Invocation::missing_text(std::string_view key) const {
    return argument_error(key, fmt::format("command {} missing required key {}", command_, key));
}

// Both checks throw std::logic_error, so a wrong or repeated name stops the table from being built
// rather than leaving a command unanswered.
void CommandTable::add(std::string_view name, Handler handler) {
    bool known = false;
    for (auto n : kCommandNames) known = known || n == name;
    if (!known) throw std::logic_error(fmt::format("not a command name: {}", name));
    // emplace never replaces an entry; .second is false when the name is already present.
    if (!handlers_.emplace(std::string(name), std::move(handler)).second)
        throw std::logic_error(fmt::format("command registered twice: {}", name));
}

// The pointer stays valid while the map is not changed; dispatch holds it across the post to the
// pool.
const Handler* CommandTable::find(const std::string& name) const {
    auto it = handlers_.find(name);
    return it == handlers_.end() ? nullptr : &it->second;
}

namespace {

// Any throw becomes a failed Answer; a throw that is not a std::exception answers with a fixed
// text instead of escaping the worker.
Answer answer_of(const std::function<Json()>& work) {
    try {
        return {true, work()};
    } catch (const std::exception& e) {
        return {false, Json(e.what())};
    } catch (...) {
        return {false, Json("unknown failure")};
    }
}

}  // namespace

// The Invocation lives only for this frame, so a deferred reply must be a copy taken by
// defer_answer. When deferred, the handler's result or exception is dropped here.
void run_handler(const Handler& handler, const std::string& name, Json args, AppState& state, Reply reply) {
    Invocation call(name, std::move(args), state, reply);
    Answer answer = answer_of([&] { return handler(call); });
    if (!call.answer_deferred()) reply(std::move(answer));
}

// Blocks until the reply is called, so a deferring handler must call its reply once or this never
// returns.
Answer run_handler(const Handler& handler, const std::string& name, Json args, AppState& state) {
    std::promise<Answer> answer;
    auto future = answer.get_future();
    run_handler(handler, name, std::move(args), state, [&answer](Answer a) { answer.set_value(std::move(a)); });
    return future.get();
}

// Thread creation failure (std::system_error) answers the call at once with its text; the null
// returned is dropped because the answer is already deferred.
Json answer_from_own_thread(Invocation& call, std::function<Json()> work) {
    Reply reply = call.defer_answer();
    try {
        std::thread([reply, work = std::move(work)] { reply(answer_of(work)); }).detach();
    } catch (const std::exception& e) {
        reply({false, Json(e.what())});
    }
    return nullptr;
}

Dispatcher::Dispatcher(std::shared_ptr<AppState> state, CommandTable table, std::size_t workers)
    : state_(std::move(state)), table_(std::move(table)), pool_(workers) {}

// stop() ends the pool's threads after their current tasks; join() waits for them before state_
// and table_ are destroyed.
Dispatcher::~Dispatcher() {
    pool_.stop();
    pool_.join();
}

bool Dispatcher::dispatch(const std::string& name, Json args, Reply reply) {
    const Handler* handler = table_.find(name);
    if (!handler) return false;
    // name is copied into the task because the caller's string may not outlive it; mutable lets
    // args and reply be moved out of the captures.
    asio::post(pool_, [this, handler, name, args = std::move(args), reply = std::move(reply)]() mutable {
        run_handler(*handler, name, std::move(args), *state_, std::move(reply));
    });
    return true;
}

}  // namespace pellorin::app
