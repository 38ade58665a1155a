/*
 * Tests the logger record readers and writers. Settings, log requests and export filters are read
 * from JSON objects or positional arrays, and read failures must give exact texts. Log entries and
 * stats must be written with fixed keys in a fixed order. config_with edits one key of a sample
 * settings object. read_error runs a reader and returns its ReadError text, or an empty string
 * when the read succeeds.
 */
#include "models/logger_records.hpp"

#include <cmath>

#include <gtest/gtest.h>

using namespace pellorin;
using json::Json;

namespace {

// The sample has no "filename" key, so the "modbus_data" checked below is the reader's default.
const char* kConfig = R"({"enabled":true,"format":"Csv","delimiter":",","include_timestamp":false,"include_date":true,)"
                      R"("include_time":true,"include_milliseconds":false,"rotation":"None","base_file_path":"logs",)"
                      R"("buffer_size":8192,"auto_flush_interval":{"secs":5,"nanos":0}})";

// The sample settings with one key replaced (or removed when value is empty).
std::string config_with(const std::string& key, const std::string& value) {
    auto j = Json::parse(kConfig);
    // An empty value removes the key, which is how the missing-field row is produced.
    if (value.empty()) j.erase(key);
    else j[key] = Json::parse(value);
    return j.dump();
}

// reader is a template parameter through auto. Success returns "", so a row that expected an error
// shows up as a mismatch against empty text. Exceptions other than ReadError escape.
std::string read_error(const std::string& text, auto reader) {
    try {
        reader(Json::parse(text));
    } catch (const json::ReadError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(LoggerRecords, ConfigReadsFilenameDefaultRotationAndArrays) {
    auto config = json::read_value<EnhancedLoggingConfig>(Json::parse(kConfig));
    EXPECT_EQ(config.filename, "modbus_data");
    EXPECT_EQ(config.rotation, RotationPolicy::none());
    EXPECT_EQ(config.auto_flush_interval, (json::Duration{5, 0}));

    struct Row { std::string rotation; std::optional<RotationPolicy> read; };
    // Unit variants read as a bare string or as a one-key object with null. SizeBased needs a
    // non-negative number, so the bare string and -1 are refused. Also refused are an empty or
    // two-key object, a non-null Daily payload, and lowercase names.
    const Row rows[] = {
        {R"({"SizeBased":1048576})", RotationPolicy::size_based(1048576)},
        {R"({"Daily":null})", RotationPolicy::daily()},
        {R"("SessionBased")", RotationPolicy::session_based()},
        {R"("SizeBased")", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"Daily":null,"None":null})", std::nullopt},
        {R"({"SizeBased":-1})", std::nullopt},
        {R"({"Daily":1})", std::nullopt},
        {R"("daily")", std::nullopt},
    };
    for (const auto& row : rows) {
        auto text = config_with("rotation", row.rotation);
        if (row.read) {
            EXPECT_EQ(json::read_value<EnhancedLoggingConfig>(Json::parse(text)).rotation, *row.read) << row.rotation;
        } else {
            EXPECT_THROW(json::read_value<EnhancedLoggingConfig>(Json::parse(text)), json::ReadError) << row.rotation;
        }
    }

    // Positional form: twelve values in field order, ending with the flush interval as a [secs,
    // nanos] pair.
    auto as_array = R"([true,"Json","",false,false,false,false,{"SizeBased":10},"/tmp/x","f",1,[0,1000000]])";
    auto from_array = json::read_value<EnhancedLoggingConfig>(Json::parse(as_array));
    EXPECT_EQ(from_array.format, LogFormat::Json);
    EXPECT_EQ(from_array.filename, "f");
    EXPECT_EQ(from_array.rotation, RotationPolicy::size_based(10));
}

TEST(LoggerRecords, ReadFailuresNameTheRecord) {
    auto config = [](const Json& j) { json::read_value<EnhancedLoggingConfig>(j); };
    auto request = [](const Json& j) { json::read_value<LogRegisterDataRequest>(j); };
    auto filter = [](const Json& j) { json::read_value<ExportFilter>(j); };
    struct Row { std::string text; std::function<void(const Json&)> reader; const char* error; };
    // Array forms must have exactly the field count. Eleven elements are too few, and thirteen
    // report the extra element. A request array needs all nine entries, trailing optionals as
    // null, before the u8 check on 256 is reached.
    const Row rows[] = {
        {config_with("format", ""), config, "missing field `format`"},
        {config_with("format", R"("csv")"), config,
         "unknown variant `csv`, expected one of `Csv`, `TabDelimited`, `FixedWidth`, `Json`"},
        {config_with("rotation", R"("Weekly")"), config,
         "unknown variant `Weekly`, expected one of `None`, `Daily`, `SessionBased`, `SizeBased`"},
        {config_with("buffer_size", "-1"), config, "invalid value: integer `-1`, expected u64"},
        {config_with("buffer_size", "1.5"), config, "invalid type: floating point `1.5`, expected u64"},
        {R"([true,"Csv",",",false,false,false,false,"None","/tmp/x","f",1])", config,
         "invalid length 11, expected struct EnhancedLoggingConfig with 12 elements"},
        {R"([true,"Csv",",",false,false,false,false,"None","/tmp/x","f",1,[0,1000000],0])", config,
         "invalid length 13, expected fewer elements in array"},
        {"5", config, "invalid type: integer `5`, expected struct EnhancedLoggingConfig"},
        {R"({"job_id":"j"})", request, "missing field `connection_id`"},
        {R"(["j","c",1,"coils",[1,2,"x","Hex",[0,0],"Good"],false])", request,
         "invalid length 6, expected struct LogRegisterDataRequest with 9 elements"},
        {R"(["j","c",256,"coils",[1,2,"x","Hex",[0,0],"Good"],false,null,null,null])", request,
         "invalid value: integer `256`, expected u8"},
        {"[null,null,null,null,null]", filter, "invalid length 5, expected struct ExportFilter with 6 elements"},
        {R"({"quality_filter":["good"]})", filter,
         "unknown variant `good`, expected one of `Good`, `Uncertain`, `Bad`, `Stale`"},
    };
    for (const auto& row : rows) EXPECT_EQ(read_error(row.text, row.reader), row.error) << row.text;
}

TEST(LoggerRecords, RequestAndFilterReadOptionalsAsNone) {
    // In object form, missing optional keys read as none and the unknown "extra" key is ignored.
    // 255 is the largest device id a u8 accepts.
    auto request = json::read_value<LogRegisterDataRequest>(Json::parse(
        R"({"job_id":"j","connection_id":"c","device_id":255,"register_type":"coils","extra":1,)"
        R"("register_value":{"address":1,"raw_value":2,"formatted_value":"x","format":"Hex",)"
        R"("timestamp":{"secs_since_epoch":1,"nanos_since_epoch":2},"quality":"Good"},"scaling_applied":false})"));
    EXPECT_EQ(request.device_id, 255);
    EXPECT_FALSE(request.scaled_value || request.units || request.label);

    // Absent keys and explicit nulls both read as none.
    for (const char* text : {"{}", R"({"start_time":null,"end_time":null,"job_ids":null,"connection_ids":null,)"
                                   R"("register_addresses":null,"quality_filter":null})"}) {
        auto f = json::read_value<ExportFilter>(Json::parse(text));
        EXPECT_FALSE(f.start_time || f.end_time || f.job_ids || f.connection_ids || f.register_addresses || f.quality_filter);
    }
}

TEST(LoggerRecords, EntryAndStatsWriteEveryKeyInOrder) {
    // A NAN and two empty optionals go in; scaled_value, units and label are all written as null
    // below.
    LogEntryParams params{"job", "conn", 3, "coils", true, NAN, std::nullopt, std::nullopt};
    RegisterValue value{7, 9, "nine", DataFormat::Hex, SystemTime(std::chrono::seconds(5) + std::chrono::nanoseconds(6)),
                        DataQuality::Bad};
    auto entry = LogEntry::from_register(params, value);
    // Compared as a compact string, so key order matters, not only content. The 5 s + 6 ns time
    // splits into secs_since_epoch 5 and nanos_since_epoch 6.
    EXPECT_EQ(json::dump_compact(json::write(entry)),
              R"({"timestamp":{"secs_since_epoch":5,"nanos_since_epoch":6},"job_id":"job","connection_id":"conn",)"
              R"("device_id":3,"register_address":7,"register_type":"coils","raw_value":9,"formatted_value":"nine",)"
              R"("data_format":"Hex","quality":"Bad","scaling_applied":true,"scaled_value":null,"units":null,"label":null})");

    // A default-constructed stats record writes zero counts and null for every optional field.
    LoggingStats stats;
    stats.logger_id = "a";
    EXPECT_EQ(json::dump_compact(json::write(stats)),
              R"({"logger_id":"a","entries_written":0,"last_write_time":null,"current_file_path":null,)"
              R"("file_size_bytes":null,"error_count":0,"last_rotation_time":null})");
}
