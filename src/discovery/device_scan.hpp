#pragma once
// The device range scan: which unit ids answer at one address and port.
// After a TCP connectivity test each unit id is probed with up to three
// methods, every probe a single-item read over a fresh connection.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/locked.hpp"
#include "json/record.hpp"

namespace pellorin::discovery {

struct DeviceScanRequest {
    std::string ip;
    std::uint16_t port = 0;
    std::uint8_t start_device = 0;
    std::uint8_t end_device = 0;
    std::uint64_t timeout_ms = 0;  // connectivity test, and connect/read/write of every probe
    static const json::Schema<DeviceScanRequest>& json_schema();
};

struct DeviceInfo {
    std::optional<std::string> vendor_name;
    std::optional<std::string> product_code;
    std::optional<std::string> major_minor_revision;
    std::optional<std::string> vendor_url;
    std::optional<std::string> product_name;
    std::optional<std::string> model_name;
    std::optional<std::string> user_application_name;
    std::optional<std::string> slave_id_info;
    bool operator==(const DeviceInfo&) const = default;
    static const json::Schema<DeviceInfo>& json_schema();
};

struct DeviceScanResult {
    std::uint8_t device_id = 0;
    bool success = false;
    std::uint64_t response_time_ms = 0;
    std::optional<std::string> error;
    std::optional<DeviceInfo> device_info;
    std::string discovery_method;
    static const json::Schema<DeviceScanResult>& json_schema();
};

struct DeviceScanStatus {
    std::uint8_t current_device = 0;
    std::string current_method;
    std::string last_message;
    std::uint64_t timestamp = 0;  // milliseconds since the Unix epoch
    float progress_percent = 0;
    static const json::Schema<DeviceScanStatus>& json_schema();
};

// Where and how one probe connects.
struct ProbeTarget {
    std::string ip;
    std::uint16_t port = 0;
    std::uint8_t unit_id = 0;
    std::optional<std::chrono::milliseconds> connect_timeout, read_timeout, write_timeout;
};

// Each probe opens its own connection, makes one read of one item at address 0
// and closes it; true when the read succeeded.
bool try_read_device_identification_with_timeout(const ProbeTarget& target);  // holding registers
bool try_report_slave_id_with_timeout(const ProbeTarget& target);             // input registers
// One register kind: "discrete_inputs", "input_registers", "coils" or
// "holding_registers"; any other name throws std::invalid_argument("Unknown operation").
bool try_safe_read_operations_with_timeout(const ProbeTarget& target, std::string_view register_kind);

// The three methods for one unit id, each announced by a status; `position`
// is the unit's 0-based place in a range of `total` unit ids.
DeviceScanResult discover_device_with_progress(AppHandle& app, const DeviceScanRequest& request,
                                               std::uint8_t unit_id, std::uint32_t position, std::uint32_t total);

// The whole scan; answers one result per probed unit id, in unit-id order.
// It stops before its next unit once a cancellation comes after its start.
std::vector<DeviceScanResult> scan_device_range(AppHandle& app, ScanCancelFlag& cancelled,
                                                const DeviceScanRequest& request);

}  // namespace pellorin::discovery
