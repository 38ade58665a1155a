#pragma once
// Register kinds, values, their formats and qualities, the register block a
// request names, the monitoring session settings and the traffic-log records
// that several services share.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "models/scaling_config.hpp"

namespace pellorin {

using json::SystemTime;

// The ordinal of a format is its identity wherever a format keys a map.
enum class DataFormat : std::uint8_t { Int16, UInt16, Int32, UInt32, Float32, Float64, Hex, Binary, Ascii };
inline constexpr std::array<std::string_view, 9> kDataFormatNames{
    "Int16", "UInt16", "Int32", "UInt32", "Float32", "Float64", "Hex", "Binary", "Ascii"};

enum class DataQuality : std::uint8_t { Good, Uncertain, Bad, Stale };
inline constexpr std::array<std::string_view, 4> kDataQualityNames{"Good", "Uncertain", "Bad", "Stale"};

inline std::string_view name_of(DataFormat f) { return kDataFormatNames[static_cast<std::size_t>(f)]; }
inline std::string_view name_of(DataQuality q) { return kDataQualityNames[static_cast<std::size_t>(q)]; }

// The four register tables of a device, named in requests as "coils",
// "discrete_inputs", "holding_registers" and "input_registers".
enum class RegisterKind : std::uint8_t { Coils, DiscreteInputs, HoldingRegisters, InputRegisters };

// The kind a register type name stands for; nullopt for any other name
// (names are exact: "Holding_Registers" is none of them).
std::optional<RegisterKind> register_kind_named(std::string_view name);

struct RegisterValue {
    std::uint16_t address = 0;
    std::uint16_t raw_value = 0;
    std::string formatted_value;
    DataFormat format = DataFormat::UInt16;
    SystemTime timestamp;
    DataQuality quality = DataQuality::Good;
    static const json::Schema<RegisterValue>& json_schema();
};

// The register block a read returned, attached to a traffic-log entry.
struct SessionData {
    std::string register_type;
    std::uint16_t start_address = 0;
    std::uint16_t count = 0;
    std::vector<std::uint16_t> values;
    std::optional<std::vector<std::string>> hex_values;
    bool operator==(const SessionData&) const = default;
    static const json::Schema<SessionData>& json_schema();
};

// A traffic-log entry as a workspace keeps it.
struct SavedModbusLogEntry {
    std::uint64_t timestamp = 0;  // milliseconds since the epoch
    std::string direction;
    std::string hex_string;
    std::optional<std::uint8_t> function_code;
    std::uint8_t device_id = 0;
    std::optional<std::string> error;
    std::optional<SessionData> session_data;
    bool operator==(const SavedModbusLogEntry&) const = default;
    static const json::Schema<SavedModbusLogEntry>& json_schema();
};

// The registers a request names: the device, the register type and the
// block. A one-shot read, a monitoring session and a saved session all
// start from it, and their schemas take its fields from its one schema.
struct RegisterBlock {
    std::string ip;
    std::uint16_t port = 0;
    std::uint8_t device_id = 0;
    std::string reg_type;
    std::uint16_t start_address = 0;
    std::uint16_t count = 0;
    bool operator==(const RegisterBlock&) const = default;
    static const json::Schema<RegisterBlock>& json_schema();
};

// One monitoring session's settings as the front end sends them.
struct MonitoringConfig : RegisterBlock {
    std::string session_id;
    std::uint64_t interval_ms = 0;
    std::uint16_t address_offset = 0;  // display only, never applied to reads
    bool operator==(const MonitoringConfig&) const = default;
    static const json::Schema<MonitoringConfig>& json_schema();
};

// The format and scaling the user gave one register of a saved session;
// restored through the processing commands when the session is opened.
struct SavedRegisterConfig {
    std::uint16_t address = 0;
    DataFormat format = DataFormat::UInt16;
    std::optional<ScalingConfig> scaling;
    friend bool operator==(const SavedRegisterConfig&, const SavedRegisterConfig&) = default;
    static const json::Schema<SavedRegisterConfig>& json_schema();
};

// A monitoring session's settings as a workspace keeps them: the live
// settings (copied over as they are) with the traffic log, the labels and
// the register settings. Files written before the register settings existed
// have none, and a session without them writes no key for them.
struct MonitoringSessionConfig : MonitoringConfig {
    std::vector<SavedModbusLogEntry> saved_logs;
    std::map<std::string, std::string> address_labels;
    std::optional<std::vector<SavedRegisterConfig>> register_configs;
    static const json::Schema<MonitoringSessionConfig>& json_schema();
};

}  // namespace pellorin

namespace pellorin::json {
template <> struct EnumNames<DataFormat> { static constexpr auto names = kDataFormatNames; };
template <> struct EnumNames<DataQuality> { static constexpr auto names = kDataQualityNames; };
}  // namespace pellorin::json
