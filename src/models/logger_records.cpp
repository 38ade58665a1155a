/*
 * Builds the JSON schemas for the logger settings, the log request, the batched rows and updates,
 * the log entry, the statistics and the export filter, and turns a request plus a register value
 * into a log entry. Each schema is a function-local static that is built on the first call and
 * returned by reference afterwards. A schema is a chain of field calls pairing a key with a member
 * and a presence rule. LogEntry::format_timestamp renders the time column from the settings flags.
 * The RotationPolicy codec reads a rotation as either a bare variant name or a one-key object, and
 * writes it back in the shorter of the two forms.
 */
#include "models/logger_records.hpp"

#include <ctime>

namespace pellorin {

using json::Presence;
using json::Schema;

const Schema<EnhancedLoggingConfig>& EnhancedLoggingConfig::json_schema() {
    // filename may be left out of an object; an array still needs all twelve values.
    using C = EnhancedLoggingConfig;
    // C++ initializes a function-local static only once, even when several threads call this
    // function at the same time, so every caller shares one schema object.
    static const auto schema = Schema<C>("EnhancedLoggingConfig")
                                   .field("enabled", &C::enabled)
                                   .field("format", &C::format)
                                   .field("delimiter", &C::delimiter)
                                   .field("include_timestamp", &C::include_timestamp)
                                   .field("include_date", &C::include_date)
                                   .field("include_time", &C::include_time)
                                   .field("include_milliseconds", &C::include_milliseconds)
                                   .field("rotation", &C::rotation)
                                   .field("base_file_path", &C::base_file_path)
                                   .field("filename", &C::filename, Presence::Defaulted)
                                   .field("buffer_size", &C::buffer_size)
                                   .field("auto_flush_interval", &C::auto_flush_interval);
    return schema;
}

const Schema<LogRegisterDataRequest>& LogRegisterDataRequest::json_schema() {
    using R = LogRegisterDataRequest;
    static const auto schema = Schema<R>("LogRegisterDataRequest")
                                   .field("job_id", &R::job_id)
                                   .field("connection_id", &R::connection_id)
                                   .field("device_id", &R::device_id)
                                   .field("register_type", &R::register_type)
                                   .field("register_value", &R::register_value)
                                   .field("scaling_applied", &R::scaling_applied)
                                   .field("scaled_value", &R::scaled_value, Presence::Optional)
                                   .field("units", &R::units, Presence::Optional)
                                   .field("label", &R::label, Presence::Optional);
    return schema;
}

const Schema<LoggedRow>& LoggedRow::json_schema() {
    using R = LoggedRow;
    // The fields are listed in the order of the list form given in the header: address, raw value,
    // formatted text, format, scaled value, units, label.
    static const auto schema = Schema<R>("LoggedRow")
                                   .field("address", &R::address)
                                   .field("raw_value", &R::raw_value)
                                   .field("formatted_value", &R::formatted_value, Presence::Omittable)
                                   .field("format", &R::format, Presence::Defaulted)
                                   .field("scaled_value", &R::scaled_value, Presence::Omittable)
                                   .field("units", &R::units, Presence::Omittable)
                                   .field("label", &R::label, Presence::Omittable);
    return schema;
}

const Schema<LoggedUpdate>& LoggedUpdate::json_schema() {
    using U = LoggedUpdate;
    static const auto schema = Schema<U>("LoggedUpdate")
                                   .field("logger", &U::logger_id)
                                   .field("job_id", &U::job_id)
                                   .field("connection_id", &U::connection_id)
                                   .field("device_id", &U::device_id)
                                   .field("register_type", &U::register_type)
                                   .field("timestamp", &U::timestamp)
                                   .field("quality", &U::quality)
                                   .field("rows", &U::rows);
    return schema;
}

// params is taken by value, so callers that pass a temporary give up its strings without a copy;
// the moves below empty only this local copy.
LogEntry LogEntry::from_register(LogEntryParams params, const RegisterValue& value) {
    LogEntry entry;
    entry.timestamp = value.timestamp;
    entry.job_id = std::move(params.job_id);
    entry.connection_id = std::move(params.connection_id);
    // The device id, the scaling flag and the scaled value are plain values and are copied, while
    // the strings are moved.
    entry.device_id = params.device_id;
    entry.register_address = value.address;
    entry.register_type = std::move(params.register_type);
    entry.raw_value = value.raw_value;
    // formatted_value and the value's other fields are copied from value, which stays untouched.
    entry.formatted_value = value.formatted_value;
    entry.data_format = value.format;
    entry.quality = value.quality;
    entry.scaling_applied = params.scaling_applied;
    entry.scaled_value = params.scaled_value;
    entry.units = std::move(params.units);
    entry.label = std::move(params.label);
    return entry;
}

std::string LogEntry::format_timestamp(const EnhancedLoggingConfig& config) const {
    using namespace std::chrono;
    // include_timestamp only matters when neither include_date nor include_time is set, and then
    // it turns on both. For example, include_timestamp with include_date gives date=true and
    // time=false, so only the date is written. With all three flags off, the result is the empty
    // string.
    bool date = config.include_date || (!config.include_time && config.include_timestamp);
    bool time = config.include_time || (!config.include_date && config.include_timestamp);
    if (!date && !time) return {};
    auto since = timestamp.time_since_epoch();
    // floor, unlike truncation, keeps since - secs within [0, 1 s) even for times before the
    // epoch, so the millisecond part below is always 0 to 999.
    auto secs = floor<seconds>(since);
    std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm local{};
    // This converts to the process's local time zone, so the same entry can print differently on
    // machines set to different zones.
    localtime_r(&t, &local);
    fmt::memory_buffer out;
    auto to = std::back_inserter(out);
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    if (date) fmt::format_to(to, "{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    if (date && time) out.push_back(' ');
    if (time) fmt::format_to(to, "{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
    // Milliseconds follow the time only: include_milliseconds on a date-only column adds nothing.
    if (time && config.include_milliseconds) fmt::format_to(to, ".{:03}", duration_cast<milliseconds>(since - secs).count());
    return fmt::to_string(out);
}

const Schema<LogEntry>& LogEntry::json_schema() {
    static const auto schema = Schema<LogEntry>("LogEntry")
                                   .field("timestamp", &LogEntry::timestamp)
                                   .field("job_id", &LogEntry::job_id)
                                   .field("connection_id", &LogEntry::connection_id)
                                   .field("device_id", &LogEntry::device_id)
                                   .field("register_address", &LogEntry::register_address)
                                   .field("register_type", &LogEntry::register_type)
                                   .field("raw_value", &LogEntry::raw_value)
                                   .field("formatted_value", &LogEntry::formatted_value)
                                   .field("data_format", &LogEntry::data_format)
                                   .field("quality", &LogEntry::quality)
                                   .field("scaling_applied", &LogEntry::scaling_applied)
                                   .field("scaled_value", &LogEntry::scaled_value, Presence::Optional)
                                   .field("units", &LogEntry::units, Presence::Optional)
                                   .field("label", &LogEntry::label, Presence::Optional);
    return schema;
}

const Schema<LoggingStats>& LoggingStats::json_schema() {
    using S = LoggingStats;
    static const auto schema = Schema<S>("LoggingStats")
                                   .field("logger_id", &S::logger_id)
                                   .field("entries_written", &S::entries_written)
                                   .field("last_write_time", &S::last_write_time, Presence::Optional)
                                   .field("current_file_path", &S::current_file_path, Presence::Optional)
                                   .field("file_size_bytes", &S::file_size_bytes, Presence::Optional)
                                   .field("error_count", &S::error_count)
                                   .field("last_rotation_time", &S::last_rotation_time, Presence::Optional);
    return schema;
}

const Schema<ExportFilter>& ExportFilter::json_schema() {
    using F = ExportFilter;
    static const auto schema = Schema<F>("ExportFilter")
                                   .field("start_time", &F::start_time, Presence::Optional)
                                   .field("end_time", &F::end_time, Presence::Optional)
                                   .field("job_ids", &F::job_ids, Presence::Optional)
                                   .field("connection_ids", &F::connection_ids, Presence::Optional)
                                   .field("register_addresses", &F::register_addresses, Presence::Optional)
                                   .field("quality_filter", &F::quality_filter, Presence::Optional);
    return schema;
}

}  // namespace pellorin

namespace pellorin::json {

namespace {

// The index of each name is the ordinal of the matching RotationPolicy::Kind, and both read and
// write cast between the two. Any reordering of the enum must be made here too.
constexpr std::array<std::string_view, 4> kRotationNames{"None", "Daily", "SessionBased", "SizeBased"};

// The match is exact and case-sensitive. An unknown name is reported through fail_unknown_variant
// together with the full list of accepted names.
RotationPolicy::Kind rotation_kind(const std::string& name, const Node& at) {
    for (std::size_t i = 0; i < kRotationNames.size(); ++i)
        if (kRotationNames[i] == name) return static_cast<RotationPolicy::Kind>(i);
    fail_unknown_variant(at, name, kRotationNames.data(), kRotationNames.size());
}

}  // namespace

RotationPolicy Codec<RotationPolicy>::read(const Node& n) {
    using Kind = RotationPolicy::Kind;
    if (n.type == Node::Type::String) {
        auto kind = rotation_kind(n.string, n);
        // A bare "SizeBased" is refused because that variant needs its byte limit, which only the
        // object form can carry.
        if (kind == Kind::SizeBased) throw ReadError("invalid type: unit variant, expected newtype variant", failure_position(n));
        return {kind, 0};
    }
    if (n.type == Node::Type::Object) {
        if (n.members.size() != 1) {
            // When the node carries source positions, the error points at the closing end of an
            // empty object, or at the value of the second key when there are several.
            if (n.positioned) throw ReadError("expected value", n.members.empty() ? n.end : n.members[1].value.start);
            fail_invalid_value(n, "map with a single key");
        }
        const auto& member = n.members.front();
        auto kind = rotation_kind(member.key, n);
        // For example, {"SizeBased": 1048576} reads the value as an unsigned 64-bit limit and
        // gives size_based(1048576).
        if (kind == Kind::SizeBased) return RotationPolicy::size_based(Codec<std::uint64_t>::read(member.value));
        // The other variants carry no data, so their value must be null: {"Daily": null} gives
        // Daily, while {"Daily": 5} is refused.
        if (member.value.type != Node::Type::Null) fail_invalid_type(member.value, "unit");
        return {kind, 0};
    }
    // Anything other than a string or an object fails here, with a position when one is known.
    if (n.positioned) throw ReadError("expected value", n.start);
    fail_invalid_type(n, "string or map");
}

Json Codec<RotationPolicy>::write(const RotationPolicy& r) {
    auto name = std::string(kRotationNames[static_cast<std::size_t>(r.kind)]);
    // Only SizeBased is written as a one-key object holding its limit.
    if (r.kind == RotationPolicy::Kind::SizeBased) return Json{{name, r.size_limit}};
    // The other kinds are written as their bare name, so Daily writes "Daily" rather than
    // {"Daily": null}. read accepts both forms, so the value still round-trips.
    return name;
}

}  // namespace pellorin::json
