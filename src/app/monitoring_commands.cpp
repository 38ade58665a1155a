/*
 * Registers the monitoring session and traffic-log commands. Each handler reads its arguments,
 * hands them to the shared session map (or, for batch data, to the polling service under its read
 * lock) and answers with a text or a JSON value. The commands keep no state of their own between
 * calls.
 */
#include <cstdio>

#include "app/commands.hpp"
#include "monitoring/monitoring_session.hpp"
#include "polling_service/polling_service.hpp"

namespace pellorin::app {

namespace {

// Each handler reads its arguments and hands them to the session map, where
// the rules of the sessions and their traffic logs live.
void register_session_commands(CommandTable& table) {
    // Only the session is recorded: the monitoring engine opens the device's
    // connection (in the transport pool `connections`) at its first poll.
    table.add("start_monitoring", [](Invocation& call) -> Json {
        // The config is read in full before any session is recorded, so a malformed config changes
        // nothing.
        auto config = call.arg<MonitoringConfig>("config");
        call.state.sessions->start(config);
        return "Monitoring started for session: " + config.session_id;
    });

    table.add("create_inactive_session", [](Invocation& call) -> Json {
        auto config = call.arg<MonitoringConfig>("config");
        // savedLogs is required; a call without it is refused before the session is created.
        auto saved_logs = call.arg<std::vector<SavedModbusLogEntry>>("savedLogs");
        call.state.sessions->create_inactive(config, saved_logs);
        return "Inactive session created: " + config.session_id;
    });

    table.add("update_monitoring_session", [](Invocation& call) -> Json {
        auto id = call.arg<std::string>("sessionId");
        auto updates = call.arg<MonitoringSessionUpdates>("updates");
        call.state.sessions->update(id, updates);
        return "Session " + id + " updated successfully";
    });

    table.add("stop_monitoring", [](Invocation& call) -> Json {
        auto id = call.arg<std::string>("sessionId");
        call.state.sessions->stop(id);
        return "Monitoring stopped for session: " + id;
    });

    table.add("remove_monitoring_session", [](Invocation& call) -> Json {
        auto id = call.arg<std::string>("sessionId");
        call.state.sessions->remove(id);
        return "Monitoring session removed: " + id;
    });

    table.add("kill_monitoring", [](Invocation& call) -> Json {
        // No arguments: every session is cleared, then the text is flushed so it shows at once
        // even when stdout is piped.
        call.state.sessions->clear();
        std::puts("All monitoring sessions killed and cleared");
        std::fflush(stdout);
        return "Monitoring killed and cleared";
    });

    table.add("get_monitoring_status", [](Invocation& call) -> Json {
        return json::write(call.state.sessions->statuses());
    });

    table.add("get_batch_data", [](Invocation& call) -> Json {
        auto job_ids = call.arg<std::vector<std::string>>("jobIds");
        // The batch is built under the polling service's read side, so polls may run alongside it.
        return call.state.polling_service->read([&](const PollingService& service) { return service.batch_data(job_ids); });
    });
}

void register_traffic_log_commands(CommandTable& table) {
    table.add("get_modbus_logs", [](Invocation& call) -> Json {
        auto id = call.arg<std::string>("sessionId");
        return json::write(call.state.sessions->logs(id));
    });

    // What a reader of the log lacks: the front end's live list asks for it
    // rather than for the whole log each time.
    table.add("get_modbus_log_tail", [](Invocation& call) -> Json {
        auto id = call.arg<std::string>("sessionId");
        auto log_id = call.arg<std::uint64_t>("logId");
        // All three keys are required; the tail is computed by the session map from the log id and
        // the count already seen.
        auto seen = call.arg<std::uint64_t>("seen");
        return json::write(call.state.sessions->log_tail(id, log_id, seen));
    });

    table.add("clear_modbus_logs", [](Invocation& call) -> Json {
        auto id = call.arg<std::string>("sessionId");
        call.state.sessions->clear_logs(id);
        return "Logs cleared";
    });

    table.add("set_logging_enabled", [](Invocation& call) -> Json {
        auto id = call.arg<std::string>("sessionId");
        auto enabled = call.arg<bool>("enabled");
        call.state.sessions->set_logging_enabled(id, enabled);
        // Example: enabled false for session s1 answers "Logging disabled for session: s1".
        return std::string("Logging ") + (enabled ? "enabled" : "disabled") + " for session: " + id;
    });

    table.add("restore_session_logs", [](Invocation& call) -> Json {
        auto id = call.arg<std::string>("sessionId");
        auto saved_logs = call.arg<std::vector<SavedModbusLogEntry>>("savedLogs");
        // The answer reports the count restore_logs returned, not the size of the list sent.
        const std::size_t restored = call.state.sessions->restore_logs(id, saved_logs);
        return "Restored " + std::to_string(restored) + " log entries for session " + id;
    });

    table.add("get_all_sessions_with_logs", [](Invocation& call) -> Json {
        return json::write(call.state.sessions->saved_configs());
    });
}

}  // namespace

// Both groups add distinct names; a repeated name would make CommandTable::add throw.
void register_monitoring_commands(CommandTable& table) {
    register_session_commands(table);
    register_traffic_log_commands(table);
}

}  // namespace pellorin::app
