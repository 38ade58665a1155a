#pragma once
// Data logger settings, the logged entry, per-logger statistics and the
// export filter, with their JSON forms.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "models/register_records.hpp"

namespace pellorin {

enum class LogFormat : std::uint8_t { Csv, TabDelimited, FixedWidth, Json };

// When a logger starts a new file; SizeBased carries its limit in bytes.
struct RotationPolicy {
    enum class Kind : std::uint8_t { None, Daily, SessionBased, SizeBased };
    Kind kind = Kind::None;
    std::uint64_t size_limit = 0;  // SizeBased only

    static RotationPolicy none() { return {}; }
    static RotationPolicy daily() { return {Kind::Daily, 0}; }
    static RotationPolicy session_based() { return {Kind::SessionBased, 0}; }
    static RotationPolicy size_based(std::uint64_t bytes) { return {Kind::SizeBased, bytes}; }
    bool operator==(const RotationPolicy&) const = default;
};

struct EnhancedLoggingConfig {
    bool enabled = false;
    LogFormat format = LogFormat::Csv;
    std::string delimiter;
    bool include_timestamp = false;
    bool include_date = false;
    bool include_time = false;
    bool include_milliseconds = false;
    RotationPolicy rotation;
    std::string base_file_path;
    std::string filename = "modbus_data";
    std::uint64_t buffer_size = 0;
    json::Duration auto_flush_interval;
    bool has_time_column() const { return include_timestamp || include_date || include_time; }
    bool operator==(const EnhancedLoggingConfig&) const = default;
    static const json::Schema<EnhancedLoggingConfig>& json_schema();
};

// The argument of log_register_data_command: one register value of a job.
struct LogRegisterDataRequest {
    std::string job_id;
    std::string connection_id;
    std::uint8_t device_id = 0;
    std::string register_type;
    RegisterValue register_value;
    bool scaling_applied = false;
    std::optional<double> scaled_value;
    std::optional<std::string> units;
    std::optional<std::string> label;
    static const json::Schema<LogRegisterDataRequest>& json_schema();
};

// The rows of one monitoring update as the page sends them in a batch:
// what they share once, each row as a list [address, raw value, formatted
// text, format, scaled value, units, label]. A formatted text that is null
// is the raw value in decimal, a format that is null "UInt16"; the last three
// may be left out when null. The rows go to the logger named, the one the
// job had when the update came.
struct LoggedRow {
    std::uint16_t address = 0;
    std::uint16_t raw_value = 0;
    std::optional<std::string> formatted_value;
    DataFormat format = DataFormat::UInt16;
    std::optional<double> scaled_value;
    std::optional<std::string> units;
    std::optional<std::string> label;
    static const json::Schema<LoggedRow>& json_schema();
};

struct LoggedUpdate {
    std::string logger_id;
    std::string job_id;
    std::string connection_id;
    std::uint8_t device_id = 0;
    std::string register_type;
    SystemTime timestamp;
    DataQuality quality = DataQuality::Good;
    std::vector<LoggedRow> rows;
    static const json::Schema<LoggedUpdate>& json_schema();
};

// The request without its register value, as the service receives it.
struct LogEntryParams {
    std::string job_id;
    std::string connection_id;
    std::uint8_t device_id = 0;
    std::string register_type;
    bool scaling_applied = false;
    std::optional<double> scaled_value;
    std::optional<std::string> units;
    std::optional<std::string> label;
};

struct LogEntry {
    SystemTime timestamp;
    std::string job_id;
    std::string connection_id;
    std::uint8_t device_id = 0;
    std::uint16_t register_address = 0;
    std::string register_type;
    std::uint16_t raw_value = 0;
    std::string formatted_value;
    DataFormat data_format = DataFormat::UInt16;
    DataQuality quality = DataQuality::Good;
    bool scaling_applied = false;
    std::optional<double> scaled_value;
    std::optional<std::string> units;
    std::optional<std::string> label;

    // The value's own time stamp is kept, not the time of writing.
    static LogEntry from_register(LogEntryParams params, const RegisterValue& value);
    // The time column of a CSV row, in local time; empty when the row has none.
    std::string format_timestamp(const EnhancedLoggingConfig& config) const;
    static const json::Schema<LogEntry>& json_schema();
};

struct LoggingStats {
    std::string logger_id;
    std::uint64_t entries_written = 0;
    std::optional<SystemTime> last_write_time;
    std::optional<std::string> current_file_path;
    std::optional<std::uint64_t> file_size_bytes;
    std::uint32_t error_count = 0;
    std::optional<SystemTime> last_rotation_time;
    static const json::Schema<LoggingStats>& json_schema();
};

struct ExportFilter {
    std::optional<SystemTime> start_time;
    std::optional<SystemTime> end_time;
    std::optional<std::vector<std::string>> job_ids;
    std::optional<std::vector<std::string>> connection_ids;
    std::optional<std::vector<std::uint16_t>> register_addresses;
    std::optional<std::vector<DataQuality>> quality_filter;
    static const json::Schema<ExportFilter>& json_schema();
};

}  // namespace pellorin

namespace pellorin::json {

template <> struct EnumNames<LogFormat> {
    static constexpr std::array<std::string_view, 4> names{"Csv", "TabDelimited", "FixedWidth", "Json"};
};

// A name for the variants without data, or a one-key object: {"Daily": null}, {"SizeBased": 1048576}.
template <> struct Codec<RotationPolicy> {
    static RotationPolicy read(const Node& n);
    static Json write(const RotationPolicy& r);
};

}  // namespace pellorin::json
