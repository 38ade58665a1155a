/*
 * Defines the JSON schemas of the scan records and a hand-written codec for ScanConfiguration,
 * whose two settings records share one JSON form tagged by a "type" key. Each json_schema() builds
 * its schema once as a function-local static and hands out that same instance by reference. Fields
 * are listed in the order the array form reads them by position. Reading ScanConfiguration finds
 * the tag first and then gives the node to the chosen record's schema. Writing puts the tag beside
 * the record's own keys.
 */
#include "models/scan_records.hpp"

namespace pellorin {

using json::Presence;
using json::Schema;

const Schema<SlaveScanConfig>& SlaveScanConfig::json_schema() {
    static const auto schema = Schema<SlaveScanConfig>("SlaveScanConfig")
                                   .field("connection_id", &SlaveScanConfig::connection_id)
                                   .field("start_slave_id", &SlaveScanConfig::start_slave_id)
                                   .field("end_slave_id", &SlaveScanConfig::end_slave_id)
                                   .field("timeout_ms", &SlaveScanConfig::timeout_ms)
                                   .field("function_codes", &SlaveScanConfig::function_codes);
    return schema;
}

const Schema<AddressScanConfig>& AddressScanConfig::json_schema() {
    static const auto schema = Schema<AddressScanConfig>("AddressScanConfig")
                                   .field("connection_id", &AddressScanConfig::connection_id)
                                   .field("slave_id", &AddressScanConfig::slave_id)
                                   .field("function_code", &AddressScanConfig::function_code)
                                   .field("start_address", &AddressScanConfig::start_address)
                                   .field("end_address", &AddressScanConfig::end_address)
                                   .field("timeout_ms", &AddressScanConfig::timeout_ms);
    return schema;
}

// The three std::optional members are Optional, so a result may leave them out and read back with
// them empty; target, success and response_time_ms are required.
const Schema<ScanResult>& ScanResult::json_schema() {
    static const auto schema = Schema<ScanResult>("ScanResult")
                                   .field("target", &ScanResult::target)
                                   .field("success", &ScanResult::success)
                                   .field("response_time_ms", &ScanResult::response_time_ms)
                                   .field("error", &ScanResult::error, Presence::Optional)
                                   .field("data", &ScanResult::data, Presence::Optional)
                                   .field("function_code", &ScanResult::function_code, Presence::Optional);
    return schema;
}

// Only estimated_remaining_ms may be left out; every other key, last_message included, must be
// present.
const Schema<ScanProgress>& ScanProgress::json_schema() {
    static const auto schema = Schema<ScanProgress>("ScanProgress")
                                   .field("scan_id", &ScanProgress::scan_id)
                                   .field("scan_type", &ScanProgress::scan_type)
                                   .field("current_target", &ScanProgress::current_target)
                                   .field("total_targets", &ScanProgress::total_targets)
                                   .field("completed", &ScanProgress::completed)
                                   .field("progress_percent", &ScanProgress::progress_percent)
                                   .field("elapsed_time_ms", &ScanProgress::elapsed_time_ms)
                                   .field("estimated_remaining_ms", &ScanProgress::estimated_remaining_ms, Presence::Optional)
                                   .field("last_message", &ScanProgress::last_message);
    return schema;
}

const Schema<ScanSummary>& ScanSummary::json_schema() {
    static const auto schema = Schema<ScanSummary>("ScanSummary")
                                   .field("total_scanned", &ScanSummary::total_scanned)
                                   .field("successful_responses", &ScanSummary::successful_responses)
                                   .field("failed_responses", &ScanSummary::failed_responses)
                                   .field("success_rate", &ScanSummary::success_rate)
                                   .field("average_response_time_ms", &ScanSummary::average_response_time_ms)
                                   .field("total_duration_ms", &ScanSummary::total_duration_ms);
    return schema;
}

// config has no schema of its own; it goes through the tagged Codec<ScanConfiguration> defined
// below, so it nests as {"type": ..., plus the settings' keys}.
const Schema<CompleteScanResults>& CompleteScanResults::json_schema() {
    static const auto schema = Schema<CompleteScanResults>("CompleteScanResults")
                                   .field("scan_id", &CompleteScanResults::scan_id)
                                   .field("scan_type", &CompleteScanResults::scan_type)
                                   .field("config", &CompleteScanResults::config)
                                   .field("results", &CompleteScanResults::results)
                                   .field("summary", &CompleteScanResults::summary)
                                   .field("start_time", &CompleteScanResults::start_time)
                                   .field("end_time", &CompleteScanResults::end_time);
    return schema;
}

}  // namespace pellorin

namespace pellorin::json {

namespace {

// Names the variant in the object form; in the array form the tag is the first item instead.
constexpr std::string_view kTag = "type";

// Checks for a string node first, so that a number or object in the tag's place fails as a bad
// variant identifier; the accepted strings are the names registered in EnumNames<ScanType>, e.g.
// "Addresses" gives ScanType::Addresses.
ScanType read_tag(const Node& tag) {
    if (tag.type != Node::Type::String) fail_invalid_type(tag, "variant identifier");
    return Codec<ScanType>::read(tag);
}

// Anything other than Slaves reads as AddressScanConfig; with only two enumerators that is exactly
// Addresses.
ScanConfiguration read_settings(ScanType type, const Node& fields) {
    if (type == ScanType::Slaves) return {read<SlaveScanConfig>(fields)};
    return {read<AddressScanConfig>(fields)};
}

}  // namespace

// Accepts two shapes. In an object such as {"type":"Slaves","connection_id":"c1",...} the tag may
// sit at any position, and the whole object goes to the record's reader. In an array such as
// ["Slaves","c1",1,10,...] the first item is the tag and the rest are read by position. Any other
// node kind fails.
ScanConfiguration Codec<ScanConfiguration>::read(const Node& n) {
    if (n.type == Node::Type::Object) {
        const Node* tag = nullptr;
        // Walks every member rather than stopping at the first match, so a second "type" key fails
        // instead of one silently winning.
        for (const auto& member : n.members) {
            if (member.key != kTag) continue;
            if (tag) fail_duplicate_field(kTag, member);
            tag = &member.value;
        }
        if (!tag) fail_missing_field(kTag, n);
        // The record's own reader skips the tag as an unknown key.
        return read_settings(read_tag(*tag), n);
    }
    if (n.type == Node::Type::Array) {
        // An empty array has no tag to read, so it reports the same missing "type" as an object
        // without one.
        if (n.items.empty()) fail_missing_field(kTag, n);
        const ScanType type = read_tag(n.items.front());
        // Copies the node and drops the tag item so that the positions line up with the record's
        // field order: item 1 of the input becomes connection_id.
        Node fields = n;
        fields.items.erase(fields.items.begin());
        return read_settings(type, fields);
    }
    // Strings, numbers, booleans and null all end here.
    fail_invalid_type(n, "internally tagged enum ScanConfiguration");
}

// Always produces the object form: the tag taken from type(), which cannot disagree with the
// variant, plus every key the held record's schema writes.
Json Codec<ScanConfiguration>::write(const ScanConfiguration& c) {
    Json out = Json::object();
    out[std::string(kTag)] = Codec<ScanType>::write(c.type());
    Json fields = std::visit([](const auto& settings) { return json::write(settings); }, c.settings);
    // Merging the record's keys into the top level, rather than nesting them, gives the object
    // shape that read() expects back.
    for (auto& [key, value] : fields.items()) out[key] = value;
    return out;
}

}  // namespace pellorin::json
