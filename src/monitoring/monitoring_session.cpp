#include "monitoring/monitoring_session.hpp"

namespace pellorin {

using json::Presence;

const json::Schema<MonitoringConfig>& MonitoringConfig::json_schema() {
    static const auto schema = json::Schema<MonitoringConfig>("MonitoringConfig")
                                   .field("session_id", &MonitoringConfig::session_id)
                                   .field("ip", &MonitoringConfig::ip)
                                   .field("port", &MonitoringConfig::port)
                                   .field("device_id", &MonitoringConfig::device_id)
                                   .field("reg_type", &MonitoringConfig::reg_type)
                                   .field("start_address", &MonitoringConfig::start_address)
                                   .field("count", &MonitoringConfig::count)
                                   .field("interval_ms", &MonitoringConfig::interval_ms)
                                   .field("address_offset", &MonitoringConfig::address_offset, Presence::Defaulted);
    return schema;
}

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

std::string device_key(const MonitoringConfig& config) { return config.ip + ":" + std::to_string(config.port); }

void store_log_entries(SessionMap& sessions, const std::string& session_id, std::vector<ModbusLogEntry> entries) {
    sessions.with([&](auto& map) {
        auto it = map.find(session_id);
        if (it == map.end() || !it->second.logging_enabled) return;
        auto& logs = it->second.modbus_logs;
        for (auto& entry : entries) logs.push_back(std::move(entry));
        while (logs.size() > kMaxLogEntries) logs.pop_front();
    });
}

MonitoringSessionConfig saved_session_config(const MonitoringSession& session) {
    const auto& c = session.config;
    MonitoringSessionConfig saved{c.session_id, c.ip,          c.port,        c.device_id, c.reg_type, c.start_address,
                                  c.count,      c.interval_ms, c.address_offset, {},       {}};
    saved.saved_logs.reserve(session.modbus_logs.size());
    for (const auto& entry : session.modbus_logs) saved.saved_logs.push_back(create_saved_log_entry(entry));
    return saved;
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
