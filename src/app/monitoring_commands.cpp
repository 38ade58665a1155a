#include <cstdio>

#include "app/commands.hpp"
#include "monitoring/monitoring_session.hpp"
#include "polling_service/polling_service.hpp"

namespace pellorin::app {

namespace {

MonitoringSession new_session(const MonitoringConfig& config, bool active) {
    MonitoringSession session;
    session.config = config;
    session.last_poll = mono_now();
    session.is_active = active;
    return session;
}

std::deque<ModbusLogEntry> from_saved(const std::string& session_id, const std::vector<SavedModbusLogEntry>& saved) {
    std::deque<ModbusLogEntry> logs;
    for (const auto& entry : saved) logs.push_back(create_log_entry_from_saved(session_id, entry));
    return logs;
}

const CommandError kSessionNotFound("Session not found");

void register_session_commands(CommandTable& table) {
    // The transport pool (`connections`) is handed to start_monitoring but left untouched.
    table.add("start_monitoring", [](Invocation& call) -> Json {
        auto config = call.arg<MonitoringConfig>("config");
        auto id = config.session_id;
        call.state.sessions->with([&](auto& map) { map.insert_or_assign(id, new_session(config, true)); });
        return "Monitoring started for session: " + id;
    });

    table.add("create_inactive_session", [](Invocation& call) -> Json {
        auto config = call.arg<MonitoringConfig>("config");
        auto saved_logs = call.arg<std::vector<SavedModbusLogEntry>>("savedLogs");
        auto id = config.session_id;
        // Converted before locking, so the lock covers only the insertion.
        auto logs = from_saved(id, saved_logs);
        call.state.sessions->with([&](auto& map) {
            auto session = new_session(config, false);
            session.modbus_logs = std::move(logs);
            map.insert_or_assign(id, std::move(session));
        });
        return "Inactive session created: " + id;
    });

    table.add("update_monitoring_session", [](Invocation& call) -> Json {
        auto id = call.arg<std::string>("sessionId");
        auto updates = call.arg<MonitoringSessionUpdates>("updates");
        bool found = call.state.sessions->with([&](auto& map) {
            auto it = map.find(id);
            if (it == map.end()) return false;
            auto& session = it->second;
            if (updates.start_address) session.config.start_address = *updates.start_address;
            if (updates.count) session.config.count = *updates.count;
            if (updates.interval_ms) session.config.interval_ms = *updates.interval_ms;
            // Due at once: one (new) interval back.
            session.last_poll = minus_millis(mono_now(), session.config.interval_ms);
            session.last_values.clear();
            return true;
        });
        if (!found) throw kSessionNotFound;
        return "Session " + id + " updated successfully";
    });

    table.add("stop_monitoring", [](Invocation& call) -> Json {
        auto id = call.arg<std::string>("sessionId");
        call.state.sessions->with([&](auto& map) {
            if (auto it = map.find(id); it != map.end()) it->second.is_active = false;
        });
        return "Monitoring stopped for session: " + id;
    });

    table.add("remove_monitoring_session", [](Invocation& call) -> Json {
        auto id = call.arg<std::string>("sessionId");
        std::optional<MonitoringSession> removed;  // freed after the lock is released
        call.state.sessions->with([&](auto& map) {
            if (auto node = map.extract(id); !node.empty()) removed = std::move(node.mapped());
        });
        return "Monitoring session removed: " + id;
    });

    table.add("kill_monitoring", [](Invocation& call) -> Json {
        call.state.sessions->with([&](auto& map) {
            map.clear();
            std::puts("All monitoring sessions killed and cleared");
            std::fflush(stdout);
        });
        return "Monitoring killed and cleared";
    });

    table.add("get_monitoring_status", [](Invocation& call) -> Json {
        std::vector<MonitoringStatus> statuses;
        call.state.sessions->with([&](auto& map) {
            const MonoTime now = mono_now();
            for (const auto& [id, session] : map)
                statuses.push_back({id, session.is_active, session.config, whole_millis_between(session.last_poll, now)});
        });
        return json::write(statuses);
    });

    table.add("get_batch_data", [](Invocation& call) -> Json {
        auto job_ids = call.arg<std::vector<std::string>>("jobIds");
        return call.state.polling_service->read([&](const PollingService& service) { return service.batch_data(job_ids); });
    });
}

void register_traffic_log_commands(CommandTable& table) {
    table.add("get_modbus_logs", [](Invocation& call) -> Json {
        auto id = call.arg<std::string>("sessionId");
        std::vector<ModbusLogEntry> logs;
        call.state.sessions->with([&](auto& map) {
            if (auto it = map.find(id); it != map.end())
                logs.assign(it->second.modbus_logs.begin(), it->second.modbus_logs.end());
        });
        return json::write(logs);
    });

    table.add("clear_modbus_logs", [](Invocation& call) -> Json {
        auto id = call.arg<std::string>("sessionId");
        std::deque<ModbusLogEntry> cleared;  // freed after the lock is released
        bool found = call.state.sessions->with([&](auto& map) {
            auto it = map.find(id);
            if (it == map.end()) return false;
            cleared.swap(it->second.modbus_logs);
            return true;
        });
        if (!found) throw kSessionNotFound;
        return "Logs cleared";
    });

    table.add("set_logging_enabled", [](Invocation& call) -> Json {
        auto id = call.arg<std::string>("sessionId");
        auto enabled = call.arg<bool>("enabled");
        bool found = call.state.sessions->with([&](auto& map) {
            auto it = map.find(id);
            if (it == map.end()) return false;
            it->second.logging_enabled = enabled;
            return true;
        });
        if (!found) throw kSessionNotFound;
        return std::string("Logging ") + (enabled ? "enabled" : "disabled") + " for session: " + id;
    });

    table.add("restore_session_logs", [](Invocation& call) -> Json {
        auto id = call.arg<std::string>("sessionId");
        auto saved_logs = call.arg<std::vector<SavedModbusLogEntry>>("savedLogs");
        std::optional<std::size_t> restored;
        call.state.sessions->with([&](auto& map) {
            auto it = map.find(id);
            if (it == map.end()) return;
            it->second.modbus_logs = from_saved(id, saved_logs);  // whole, no limit until the engine appends
            restored = it->second.modbus_logs.size();
        });
        if (!restored) throw kSessionNotFound;
        return "Restored " + std::to_string(*restored) + " log entries for session " + id;
    });

    table.add("get_all_sessions_with_logs", [](Invocation& call) -> Json {
        std::vector<MonitoringSessionConfig> sessions;
        call.state.sessions->with([&](auto& map) {
            for (const auto& [id, session] : map) sessions.push_back(saved_session_config(session));
        });
        return json::write(sessions);
    });
}

}  // namespace

void register_monitoring_commands(CommandTable& table) {
    register_session_commands(table);
    register_traffic_log_commands(table);
}

}  // namespace pellorin::app
