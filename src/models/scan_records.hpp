/*
 * Declares the scan records, the ScanType enum with its JSON names, and a codec for
 * ScanConfiguration. ScanConfiguration is a variant of the two settings records, and its JSON
 * carries a "type" tag beside the chosen settings' keys. Every other record here gets its JSON
 * form from the schema returned by its json_schema(). ScanConfiguration is the only one read and
 * written by a hand-written Codec specialisation.
 */
#pragma once
// Records of the unit-id and address scans over a pooled connection: their
// settings, the per-target progress and result, and a finished scan's outcome.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/record.hpp"

namespace pellorin {

using json::SystemTime;

enum class ScanType : std::uint8_t { Slaves, Addresses };
// Indexed by the enum's value, so the order must follow ScanType: "Slaves" at 0, "Addresses" at 1.
inline constexpr std::array<std::string_view, 2> kScanTypeNames{"Slaves", "Addresses"};

struct SlaveScanConfig {
    std::string connection_id;
    std::uint8_t start_slave_id = 0;
    std::uint8_t end_slave_id = 0;
    std::uint64_t timeout_ms = 0;  // carried along; the pooled connection's own limits apply
    std::vector<std::uint8_t> function_codes;
    bool operator==(const SlaveScanConfig&) const = default;
    static const json::Schema<SlaveScanConfig>& json_schema();
};

struct AddressScanConfig {
    std::string connection_id;
    std::uint8_t slave_id = 0;
    std::uint8_t function_code = 0;
    std::uint16_t start_address = 0;
    std::uint16_t end_address = 0;
    std::uint64_t timeout_ms = 0;
    bool operator==(const AddressScanConfig&) const = default;
    static const json::Schema<AddressScanConfig>& json_schema();
};

// Either scan's settings, tagged by "type" inside the one JSON object.
struct ScanConfiguration {
    std::variant<SlaveScanConfig, AddressScanConfig> settings;
    // Derived from the active alternative's index rather than stored, so it always matches the
    // settings held; index 0 is SlaveScanConfig.
    ScanType type() const { return settings.index() == 0 ? ScanType::Slaves : ScanType::Addresses; }
    bool operator==(const ScanConfiguration&) const = default;
};

struct ScanResult {
    std::uint16_t target = 0;  // unit id or register address
    bool success = false;
    std::uint64_t response_time_ms = 0;
    std::optional<std::string> error;
    std::optional<std::vector<std::uint16_t>> data;
    std::optional<std::uint8_t> function_code;
    bool operator==(const ScanResult&) const = default;
    static const json::Schema<ScanResult>& json_schema();
};

// Counts are 32-bit: the full address range has 65536 targets.
struct ScanProgress {
    std::string scan_id;
    ScanType scan_type = ScanType::Slaves;
    std::uint16_t current_target = 0;
    std::uint32_t total_targets = 0;
    std::uint32_t completed = 0;
    float progress_percent = 0;
    std::uint64_t elapsed_time_ms = 0;
    // Left out of the JSON when empty, as the schema marks it Optional.
    std::optional<std::uint64_t> estimated_remaining_ms;
    std::string last_message;
    static const json::Schema<ScanProgress>& json_schema();
};

struct ScanSummary {
    std::uint32_t total_scanned = 0;
    std::uint32_t successful_responses = 0;
    std::uint32_t failed_responses = 0;
    float success_rate = 0;
    double average_response_time_ms = 0;
    std::uint64_t total_duration_ms = 0;
    static const json::Schema<ScanSummary>& json_schema();
};

struct CompleteScanResults {
    std::string scan_id;
    ScanType scan_type = ScanType::Slaves;
    // Has its own type() from the variant, kept apart from scan_type above.
    ScanConfiguration config;
    std::vector<ScanResult> results;
    ScanSummary summary;
    SystemTime start_time;
    SystemTime end_time;
    static const json::Schema<CompleteScanResults>& json_schema();
};

}  // namespace pellorin

namespace pellorin::json {

// Lets the generic enum codec read and write ScanType by the names in kScanTypeNames.
template <> struct EnumNames<ScanType> { static constexpr auto names = kScanTypeNames; };

// Specialised because ScanConfiguration has no schema: its JSON is the tagged object or tag-first
// array handled in the matching source file.
template <>
struct Codec<ScanConfiguration> {
    static ScanConfiguration read(const Node& n);
    static Json write(const ScanConfiguration& c);
};

}  // namespace pellorin::json
