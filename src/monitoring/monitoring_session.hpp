#pragma once
// Monitoring sessions, the session map and the monitoring transport pool that
// the session commands and the monitoring engine share.

#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/locked.hpp"
#include "modbus/modbus_client.hpp"
#include "json/record.hpp"
#include "models/register_records.hpp"
#include "monitoring/clock.hpp"
#include "monitoring/modbus_log.hpp"

namespace pellorin {

// Settings that update_monitoring_session may change; absent ones stay.
struct MonitoringSessionUpdates {
    std::optional<std::uint16_t> start_address;
    std::optional<std::uint16_t> count;
    std::optional<std::uint64_t> interval_ms;
    static const json::Schema<MonitoringSessionUpdates>& json_schema();
};

// One element of get_monitoring_status.
struct MonitoringStatus {
    std::string session_id;
    bool is_active = false;
    MonitoringConfig config;
    std::optional<std::uint64_t> last_update;  // whole ms since the last poll
    static const json::Schema<MonitoringStatus>& json_schema();
};

// The result of one poll of one session, as sent to the front end.
struct MonitoringUpdate {
    std::string session_id;
    std::uint64_t timestamp = 0;  // wall-clock ms
    std::vector<std::uint16_t> values;
    std::optional<std::vector<std::string>> hex_values;
    bool success = false;
    std::optional<std::string> error;
    bool operator==(const MonitoringUpdate&) const = default;
};

struct MonitoringSession {
    MonitoringConfig config;
    std::vector<std::uint16_t> last_values;
    std::deque<ModbusLogEntry> modbus_logs;  // oldest first
    MonoTime last_poll = 0;
    std::uint32_t consecutive_errors = 0;
    bool is_active = true;
    bool logging_enabled = true;
    // The traffic log's place in the session's whole history, for readers
    // that ask only for what they lack: its id changes when the log is
    // replaced whole, and `log_end` counts every entry ever appended to it
    // (the oldest kept is log_end - modbus_logs.size()).
    std::uint64_t log_id = 0;
    std::uint64_t log_end = 0;
    // Which start of its id this session is: a poll sent for an earlier start
    // (a session since removed or started again) is never delivered to it.
    std::uint64_t start = 0;
};

// The part of a session's traffic log that a reader holding it up to
// position `seen` of log `log_id` lacks (all of it for another log).
struct ModbusLogTail {
    std::uint64_t log_id = 0;  // 0: no such session
    std::uint64_t first = 0;   // position of the oldest entry kept
    std::uint64_t end = 0;     // position after the newest
    std::vector<ModbusLogEntry> entries;
    static const json::Schema<ModbusLogTail>& json_schema();  // written only
};

// The newest entries the engine leaves in a session's traffic log.
inline constexpr std::size_t kMaxLogEntries = 1000;

// The answer of a session command that names no session.
class SessionNotFound : public std::runtime_error {
public:
    SessionNotFound() : std::runtime_error("Session not found") {}
};

// Session id to session, behind one mutex. The commands go through the
// operations below, each one short step under the lock; the engine takes its
// snapshot and writes its results back through with().
class SessionMap : public Guarded<std::unordered_map<std::string, MonitoringSession>> {
public:
    // A new session (replacing one of the same id): active and polled at once,
    // or inactive with a traffic log restored from a workspace.
    void start(const MonitoringConfig& config);
    void create_inactive(const MonitoringConfig& config, const std::vector<SavedModbusLogEntry>& saved_logs);
    // New settings, due at once with its values cleared; throws SessionNotFound.
    void update(const std::string& id, const MonitoringSessionUpdates& updates);
    // Stopping or removing a session that is not there does nothing.
    void stop(const std::string& id);
    void remove(const std::string& id);
    void clear();

    std::vector<MonitoringStatus> statuses();

    // The traffic log. Appending keeps the newest 1000 and drops the entries
    // when the session is gone, is another start than the one given, or its
    // traffic logging is off; a restored log is kept whole until the next
    // append. The others throw SessionNotFound.
    void store_logs(const std::string& id, std::vector<ModbusLogEntry> entries,
                    std::optional<std::uint64_t> start = std::nullopt);
    std::vector<ModbusLogEntry> logs(const std::string& id);  // empty for an unknown id
    ModbusLogTail log_tail(const std::string& id, std::uint64_t log_id, std::uint64_t seen);
    void clear_logs(const std::string& id);
    void set_logging_enabled(const std::string& id, bool enabled);
    std::size_t restore_logs(const std::string& id, const std::vector<SavedModbusLogEntry>& saved_logs);
    // Every session as a workspace stores it (settings and the whole traffic log).
    std::vector<MonitoringSessionConfig> saved_configs();
};

// Device key ("ip:port") to the engine's open transport, behind one mutex.
class TransportPool : public Guarded<std::unordered_map<std::string, modbus::Transport>> {};

std::string device_key(const MonitoringConfig& config);

}  // namespace pellorin

namespace pellorin::json {
// Written by hand: the engine writes one per poll, so the object and its
// arrays are sized up front. Never read.
template <>
struct Codec<MonitoringUpdate> {
    static Json write(const MonitoringUpdate& update);
};
}  // namespace pellorin::json
