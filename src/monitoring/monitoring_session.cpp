/*
 * Keeps the monitoring sessions keyed by id and carries out each session command as one short step
 * under the map's lock through with(). new_session builds a session outside the lock and stamps it
 * with a fresh start number and log id from process-wide atomic counters. store_logs checks that
 * start number so results meant for an earlier start of the same id are dropped. Each traffic log
 * is a deque plus a running log_end, which lets log_tail hand a reader only the entries past the
 * position it has seen. Anything being discarded is moved out under the lock and destroyed after
 * it is released.
 */
#include "monitoring/monitoring_session.hpp"

#include <algorithm>
#include <atomic>

namespace pellorin {

using json::Presence;

// All three fields are optional, so a request may name any subset of them; update changes only the
// ones present.
const json::Schema<MonitoringSessionUpdates>& MonitoringSessionUpdates::json_schema() {
    static const auto schema = json::Schema<MonitoringSessionUpdates>("MonitoringSessionUpdates")
                                   .field("start_address", &MonitoringSessionUpdates::start_address, Presence::Optional)
                                   .field("count", &MonitoringSessionUpdates::count, Presence::Optional)
                                   .field("interval_ms", &MonitoringSessionUpdates::interval_ms, Presence::Optional);
    return schema;
}

const json::Schema<MonitoringStatus>& MonitoringStatus::json_schema() {
    static const auto schema = json::Schema<MonitoringStatus>("MonitoringStatus")
                                   .field("session_id", &MonitoringStatus::session_id)
                                   .field("is_active", &MonitoringStatus::is_active)
                                   .field("config", &MonitoringStatus::config)
                                   .field("last_update", &MonitoringStatus::last_update, Presence::Optional);
    return schema;
}

// first and end are positions in the log's whole history, not indexes into entries.
const json::Schema<ModbusLogTail>& ModbusLogTail::json_schema() {
    static const auto schema = json::Schema<ModbusLogTail>("ModbusLogTail")
                                   .field("log_id", &ModbusLogTail::log_id)
                                   .field("first", &ModbusLogTail::first)
                                   .field("end", &ModbusLogTail::end)
                                   .field("entries", &ModbusLogTail::entries);
    return schema;
}

// Configs with the same ip and port give the same key, so they share one entry of the transport
// pool.
std::string device_key(const MonitoringConfig& config) { return config.ip + ":" + std::to_string(config.port); }

namespace {

// The pre-increment makes the first id 1, so 0 is never issued; ModbusLogTail relies on log_id 0
// to mean no such session.
std::uint64_t new_log_id() {
    static std::atomic<std::uint64_t> ids{0};
    return ++ids;
}

MonitoringSession new_session(const MonitoringConfig& config, bool active) {
    // Every call takes a new number, even for an id that is already in use, so a poll sent for the
    // replaced session fails the start check in store_logs.
    static std::atomic<std::uint64_t> starts{0};
    MonitoringSession session;
    session.config = config;
    // last_poll starts at creation time, so statuses counts elapsed milliseconds from creation
    // until the first poll.
    session.last_poll = mono_now();
    session.is_active = active;
    session.start = ++starts;
    session.log_id = new_log_id();
    return session;
}

std::deque<ModbusLogEntry> from_saved(const std::string& session_id, const std::vector<SavedModbusLogEntry>& saved) {
    std::deque<ModbusLogEntry> logs;
    for (const auto& entry : saved) logs.push_back(create_log_entry_from_saved(session_id, entry));
    return logs;
}

// Copies the settings and every kept log entry, oldest first, with no limit applied.
MonitoringSessionConfig saved_config(const MonitoringSession& session) {
    MonitoringSessionConfig saved{session.config, {}, {}};
    saved.saved_logs.reserve(session.modbus_logs.size());
    for (const auto& entry : session.modbus_logs) saved.saved_logs.push_back(create_saved_log_entry(entry));
    return saved;
}

}  // namespace

// insert_or_assign replaces any session with the same id, including its log and logging flag; the
// new start and log id make store_logs drop late results for the old session.
void SessionMap::start(const MonitoringConfig& config) {
    auto session = new_session(config, true);
    with([&](auto& map) { map.insert_or_assign(config.session_id, std::move(session)); });
}

void SessionMap::create_inactive(const MonitoringConfig& config, const std::vector<SavedModbusLogEntry>& saved_logs) {
    // Converted before locking, so the lock covers only the insertion.
    auto session = new_session(config, false);
    session.modbus_logs = from_saved(config.session_id, saved_logs);
    // Positions restart at 0, so log_tail reports first 0 and end equal to the number of restored
    // entries.
    session.log_end = session.modbus_logs.size();
    with([&](auto& map) { map.insert_or_assign(config.session_id, std::move(session)); });
}

void SessionMap::update(const std::string& id, const MonitoringSessionUpdates& updates) {
    bool found = with([&](auto& map) {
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
    // The throw happens after with() has returned, so the lock is no longer held while the
    // exception propagates.
    if (!found) throw SessionNotFound();
}

void SessionMap::stop(const std::string& id) {
    with([&](auto& map) {
        if (auto it = map.find(id); it != map.end()) it->second.is_active = false;
    });
}

void SessionMap::remove(const std::string& id) {
    std::optional<MonitoringSession> removed;  // freed after the lock is released
    with([&](auto& map) {
        // For an absent id, extract yields an empty node and nothing changes.
        if (auto node = map.extract(id); !node.empty()) removed = std::move(node.mapped());
    });
}

void SessionMap::clear() {
    std::unordered_map<std::string, MonitoringSession> cleared;  // freed after the lock is released
    with([&](auto& map) { cleared.swap(map); });
}

std::vector<MonitoringStatus> SessionMap::statuses() {
    std::vector<MonitoringStatus> statuses;
    with([&](auto& map) {
        // now is read once, so every status is measured against the same instant.
        const MonoTime now = mono_now();
        for (const auto& [id, session] : map)
            statuses.push_back({id, session.is_active, session.config, whole_millis_between(session.last_poll, now)});
    });
    return statuses;
}

void SessionMap::store_logs(const std::string& id, std::vector<ModbusLogEntry> entries,
                            std::optional<std::uint64_t> start) {
    with([&](auto& map) {
        auto it = map.find(id);
        // A call without start skips the start check and appends to whichever session holds the id
        // now.
        if (it == map.end() || !it->second.logging_enabled || (start && it->second.start != *start)) return;
        auto& logs = it->second.modbus_logs;
        for (auto& entry : entries) logs.push_back(std::move(entry));
        // log_end also counts entries that are trimmed at once. For example, a log of 1000 entries
        // with log_end 1000 that gets 5 more ends with log_end 1005, the 5 oldest dropped, and
        // first at 1005 - 1000 = 5.
        it->second.log_end += entries.size();
        while (logs.size() > kMaxLogEntries) logs.pop_front();
    });
}

std::vector<ModbusLogEntry> SessionMap::logs(const std::string& id) {
    std::vector<ModbusLogEntry> logs;
    with([&](auto& map) {
        if (auto it = map.find(id); it != map.end())
            logs.assign(it->second.modbus_logs.begin(), it->second.modbus_logs.end());
    });
    return logs;
}

// Example with log_end 1005 and 1000 kept entries, so first is 5: a reader with the same log_id
// and seen 1002 gets the last 3 entries. seen 2 clamps to 5 and returns all 1000. seen past 1005
// clamps to end and returns nothing. Another log_id returns everything from first. An unknown id
// leaves log_id at 0 with no entries.
ModbusLogTail SessionMap::log_tail(const std::string& id, std::uint64_t log_id, std::uint64_t seen) {
    ModbusLogTail tail;
    with([&](auto& map) {
        auto it = map.find(id);
        if (it == map.end()) return;
        const auto& session = it->second;
        tail.log_id = session.log_id;
        tail.end = session.log_end;
        tail.first = session.log_end - session.modbus_logs.size();
        const std::uint64_t from = log_id == session.log_id ? std::clamp(seen, tail.first, tail.end) : tail.first;
        tail.entries.assign(session.modbus_logs.begin() + static_cast<std::ptrdiff_t>(from - tail.first),
                            session.modbus_logs.end());
    });
    return tail;
}

void SessionMap::clear_logs(const std::string& id) {
    std::deque<ModbusLogEntry> cleared;  // freed after the lock is released
    bool found = with([&](auto& map) {
        auto it = map.find(id);
        if (it == map.end()) return false;
        // log_end is left as it was, so afterwards first equals end and a reader that has already
        // seen end gets nothing new.
        cleared.swap(it->second.modbus_logs);
        return true;
    });
    if (!found) throw SessionNotFound();
}

void SessionMap::set_logging_enabled(const std::string& id, bool enabled) {
    bool found = with([&](auto& map) {
        auto it = map.find(id);
        if (it == map.end()) return false;
        it->second.logging_enabled = enabled;
        return true;
    });
    if (!found) throw SessionNotFound();
}

std::size_t SessionMap::restore_logs(const std::string& id, const std::vector<SavedModbusLogEntry>& saved_logs) {
    // The optional separates an unknown id from a restore of zero entries.
    std::optional<std::size_t> restored;
    with([&](auto& map) {
        auto it = map.find(id);
        if (it == map.end()) return;
        it->second.modbus_logs = from_saved(id, saved_logs);  // whole, no limit until the engine appends
        // The new id makes readers holding the old id receive the whole restored log instead of
        // clamping into it.
        it->second.log_id = new_log_id();
        it->second.log_end = it->second.modbus_logs.size();
        restored = it->second.modbus_logs.size();
    });
    if (!restored) throw SessionNotFound();
    return *restored;
}

std::vector<MonitoringSessionConfig> SessionMap::saved_configs() {
    std::vector<MonitoringSessionConfig> sessions;
    with([&](auto& map) {
        // Covers active and inactive sessions alike, in the map's unspecified iteration order.
        for (const auto& [id, session] : map) sessions.push_back(saved_config(session));
    });
    return sessions;
}

}  // namespace pellorin

namespace pellorin::json {

namespace {

template <class T>
Json array_of(const std::vector<T>& items) {
    Json::array_t out;
    out.reserve(items.size());
    for (const auto& item : items) out.emplace_back(item);
    return Json(std::move(out));
}

}  // namespace

// The object's storage is filled directly in this fixed order, sized for its six fields; absent
// optionals are written as null rather than left out.
Json Codec<MonitoringUpdate>::write(const MonitoringUpdate& update) {
    Json out = Json::object();
    auto& fields = out.get_ref<Json::object_t&>();
    fields.reserve(6);
    fields.emplace_back("session_id", update.session_id);
    fields.emplace_back("timestamp", update.timestamp);
    fields.emplace_back("values", array_of(update.values));
    fields.emplace_back("hex_values", update.hex_values ? array_of(*update.hex_values) : Json(nullptr));
    fields.emplace_back("success", update.success);
    fields.emplace_back("error", update.error ? Json(*update.error) : Json(nullptr));
    return out;
}

}  // namespace pellorin::json
