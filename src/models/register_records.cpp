/*
 * Defines the JSON schemas for register values, traffic-log records, register blocks and
 * monitoring session settings, and maps register type names to their kinds. Each schema is a
 * function-local static built on the first call. The monitoring schemas are composed with
 * fields_of: MonitoringConfig takes RegisterBlock's fields and MonitoringSessionConfig takes
 * MonitoringConfig's, so a field added to a base schema reaches every schema built on it.
 */
#include "models/register_records.hpp"

namespace pellorin {

using json::Presence;
using json::Schema;

// A plain chain of comparisons; for example "Coils" or "coils " returns nullopt.
std::optional<RegisterKind> register_kind_named(std::string_view name) {
    if (name == "coils") return RegisterKind::Coils;
    if (name == "discrete_inputs") return RegisterKind::DiscreteInputs;
    if (name == "holding_registers") return RegisterKind::HoldingRegisters;
    if (name == "input_registers") return RegisterKind::InputRegisters;
    return std::nullopt;
}

const Schema<RegisterValue>& RegisterValue::json_schema() {
    static const auto schema = Schema<RegisterValue>("RegisterValue")
                                   .field("address", &RegisterValue::address)
                                   .field("raw_value", &RegisterValue::raw_value)
                                   .field("formatted_value", &RegisterValue::formatted_value)
                                   .field("format", &RegisterValue::format)
                                   .field("timestamp", &RegisterValue::timestamp)
                                   .field("quality", &RegisterValue::quality);
    return schema;
}

const Schema<SessionData>& SessionData::json_schema() {
    static const auto schema = Schema<SessionData>("SessionData")
                                   .field("register_type", &SessionData::register_type)
                                   .field("start_address", &SessionData::start_address)
                                   .field("count", &SessionData::count)
                                   .field("values", &SessionData::values)
                                   .field("hex_values", &SessionData::hex_values, Presence::Optional);
    return schema;
}

const Schema<SavedModbusLogEntry>& SavedModbusLogEntry::json_schema() {
    // session_data alone is left out when absent; it is still required in the array form.
    static const auto schema = Schema<SavedModbusLogEntry>("SavedModbusLogEntry")
                                   .field("timestamp", &SavedModbusLogEntry::timestamp)
                                   .field("direction", &SavedModbusLogEntry::direction)
                                   .field("hex_string", &SavedModbusLogEntry::hex_string)
                                   .field("function_code", &SavedModbusLogEntry::function_code, Presence::Optional)
                                   .field("device_id", &SavedModbusLogEntry::device_id)
                                   .field("error", &SavedModbusLogEntry::error, Presence::Optional)
                                   .field("session_data", &SavedModbusLogEntry::session_data, Presence::OptionalSkipped);
    return schema;
}

const Schema<RegisterBlock>& RegisterBlock::json_schema() {
    static const auto schema = Schema<RegisterBlock>("RegisterBlock")
                                   .field("ip", &RegisterBlock::ip)
                                   .field("port", &RegisterBlock::port)
                                   .field("device_id", &RegisterBlock::device_id)
                                   .field("reg_type", &RegisterBlock::reg_type)
                                   .field("start_address", &RegisterBlock::start_address)
                                   .field("count", &RegisterBlock::count);
    return schema;
}

const Schema<MonitoringConfig>& MonitoringConfig::json_schema() {
    // The key order is session_id, then the six block fields, then interval_ms and address_offset.
    static const auto schema = Schema<MonitoringConfig>("MonitoringConfig")
                                   .field("session_id", &MonitoringConfig::session_id)
                                   .fields_of(RegisterBlock::json_schema())
                                   .field("interval_ms", &MonitoringConfig::interval_ms)
                                   .field("address_offset", &MonitoringConfig::address_offset, Presence::Defaulted);
    return schema;
}

const Schema<SavedRegisterConfig>& SavedRegisterConfig::json_schema() {
    static const auto schema = Schema<SavedRegisterConfig>("SavedRegisterConfig")
                                   .field("address", &SavedRegisterConfig::address)
                                   .field("format", &SavedRegisterConfig::format)
                                   .field("scaling", &SavedRegisterConfig::scaling, Presence::Omittable);
    return schema;
}

const Schema<MonitoringSessionConfig>& MonitoringSessionConfig::json_schema() {
    static const auto schema = Schema<MonitoringSessionConfig>("MonitoringSessionConfig")
                                   .fields_of(MonitoringConfig::json_schema())
                                   .field("saved_logs", &MonitoringSessionConfig::saved_logs, Presence::Defaulted)
                                   .field("address_labels", &MonitoringSessionConfig::address_labels, Presence::Defaulted)
                                   .field("register_configs", &MonitoringSessionConfig::register_configs,
                                          Presence::Omittable);
    return schema;
}

}  // namespace pellorin
