/*
 * Scans a range of unit ids at one Modbus TCP address and port, and defines the JSON schemas of
 * the scan's request, result, info and status records. A plain TCP connect test runs first. Then
 * each unit id is tried with up to three probe methods in a fixed order, and each probe opens its
 * own transport and makes a single one-item read. Progress goes out through the app handle: a
 * "device-scan-status" event before each step and a "device-scan-progress" event with each
 * finished result. A failed emit never stops the scan. The cancel flag is checked before each
 * unit, against the start stamp the scan took.
 */
#include "discovery/device_scan.hpp"

#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "discovery/net.hpp"
#include "modbus/modbus_client.hpp"
#include "models/register_records.hpp"

namespace pellorin::discovery {

namespace {

using namespace std::chrono_literals;
using json::Presence;
using json::Schema;

// Pause after every unit, the last one included. A full 0..255 range spends 256 × 50 ms = 12.8 s
// sleeping alone.
constexpr auto kUnitPause = 50ms;

// These method labels are only text for current_method and discovery_method. The reads actually
// made are chosen by the try_ functions below.
constexpr const char* kMethodIdentification = "Device Identification (0x2B)";
constexpr const char* kMethodReportSlaveId = "Report Slave ID (0x11)";
constexpr const char* kMethodSafeReads = "Safe Read Operations";
// Order matters, because the first kind that answers ends the safe-read step. Each name must be
// accepted by register_kind_named, or the probe throws std::invalid_argument out of
// discover_device_with_progress.
constexpr std::string_view kSafeReadKinds[] = {"discrete_inputs", "input_registers", "coils", "holding_registers"};

// Worked value: percent(5, 10) = 50. This file calls it only inside the scan loop or from
// discover_device_with_progress, where total is at least 1.
float percent(std::uint32_t part, std::uint32_t total) {
    return static_cast<float>(part) / static_cast<float>(total) * 100.0f;
}

// A clock set before the epoch gives 0 instead of wrapping into a huge unsigned value.
std::uint64_t now_millis() {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return since.count() > 0 ? static_cast<std::uint64_t>(since.count()) : 0;
}

// A status that cannot be sent is ignored.
void send_status(AppHandle& app, std::uint8_t device, std::string method, std::string message, float progress) {
    // Catches every exception type, so a status event is best effort and never ends a probe
    // sequence.
    try {
        app.emit("device-scan-status",
                 json::write(DeviceScanStatus{device, std::move(method), std::move(message), now_millis(), progress}));
    } catch (...) {
    }
}

// Only std::exception is caught and written to stderr; any other exception type propagates out of
// the scan.
void send_result(AppHandle& app, const DeviceScanResult& result) {
    try {
        app.emit("device-scan-progress", json::write(result));
    } catch (const std::exception& e) {
        fmt::print(stderr, "Failed to emit scan progress: {}\n", e.what());
    }
}

// Builds transport options from the target, opens a fresh connection and runs one read. Any
// exception from opening, timing out or reading turns into false, so a caller cannot tell the
// causes apart.
template <class Read>
bool probe(const ProbeTarget& target, Read read) {
    try {
        modbus::TransportOptions options;
        options.port = target.port;
        options.unit_id = target.unit_id;
        options.connect_timeout = target.connect_timeout;
        options.read_timeout = target.read_timeout;
        options.write_timeout = target.write_timeout;
        auto transport = modbus::Transport::open(target.ip, options);
        read(transport);
        return true;
    } catch (...) {
        return false;
    }
}

// One limit covers connect, read and write. A limit too large to add to the steady clock becomes
// no limit at all.
ProbeTarget probe_target(const DeviceScanRequest& request, std::uint8_t unit_id) {
    const auto limit = representable_timeout(request.timeout_ms);
    return {request.ip, request.port, unit_id, limit, limit, limit};
}

}  // namespace

// The string names are the JSON keys. Renaming a member leaves the wire format alone, but editing
// a string changes it.
const Schema<DeviceScanRequest>& DeviceScanRequest::json_schema() {
    static const auto schema = Schema<DeviceScanRequest>("DeviceScanRequest")
                                   .field("ip", &DeviceScanRequest::ip)
                                   .field("port", &DeviceScanRequest::port)
                                   .field("start_device", &DeviceScanRequest::start_device)
                                   .field("end_device", &DeviceScanRequest::end_device)
                                   .field("timeout_ms", &DeviceScanRequest::timeout_ms);
    return schema;
}

// Every field is marked Optional, so a partly filled info is accepted.
const Schema<DeviceInfo>& DeviceInfo::json_schema() {
    static const auto schema = Schema<DeviceInfo>("DeviceInfo")
                                   .field("vendor_name", &DeviceInfo::vendor_name, Presence::Optional)
                                   .field("product_code", &DeviceInfo::product_code, Presence::Optional)
                                   .field("major_minor_revision", &DeviceInfo::major_minor_revision, Presence::Optional)
                                   .field("vendor_url", &DeviceInfo::vendor_url, Presence::Optional)
                                   .field("product_name", &DeviceInfo::product_name, Presence::Optional)
                                   .field("model_name", &DeviceInfo::model_name, Presence::Optional)
                                   .field("user_application_name", &DeviceInfo::user_application_name, Presence::Optional)
                                   .field("slave_id_info", &DeviceInfo::slave_id_info, Presence::Optional);
    return schema;
}

// Successful results carry no error, and safe-read successes carry no device_info.
const Schema<DeviceScanResult>& DeviceScanResult::json_schema() {
    static const auto schema = Schema<DeviceScanResult>("DeviceScanResult")
                                   .field("device_id", &DeviceScanResult::device_id)
                                   .field("success", &DeviceScanResult::success)
                                   .field("response_time_ms", &DeviceScanResult::response_time_ms)
                                   .field("error", &DeviceScanResult::error, Presence::Optional)
                                   .field("device_info", &DeviceScanResult::device_info, Presence::Optional)
                                   .field("discovery_method", &DeviceScanResult::discovery_method);
    return schema;
}

// The timestamp comes from now_millis, so it is wall-clock milliseconds and may be 0.
const Schema<DeviceScanStatus>& DeviceScanStatus::json_schema() {
    static const auto schema = Schema<DeviceScanStatus>("DeviceScanStatus")
                                   .field("current_device", &DeviceScanStatus::current_device)
                                   .field("current_method", &DeviceScanStatus::current_method)
                                   .field("last_message", &DeviceScanStatus::last_message)
                                   .field("timestamp", &DeviceScanStatus::timestamp)
                                   .field("progress_percent", &DeviceScanStatus::progress_percent);
    return schema;
}

// The read made here is one holding register at address 0. Any successful reply counts as
// identification.
bool try_read_device_identification_with_timeout(const ProbeTarget& target) {
    return probe(target, [](modbus::Transport& t) { t.read_holding_registers(0, 1); });
}

bool try_report_slave_id_with_timeout(const ProbeTarget& target) {
    return probe(target, [](modbus::Transport& t) { t.read_input_registers(0, 1); });
}

// The name is resolved before probing because probe swallows every exception. A bad name thrown
// inside the lambda would otherwise look like a silent device.
bool try_safe_read_operations_with_timeout(const ProbeTarget& target, std::string_view register_kind) {
    const auto kind = register_kind_named(register_kind);
    if (!kind) throw std::invalid_argument("Unknown operation");
    return probe(target, [kind = *kind](modbus::Transport& t) {
        switch (kind) {
            case RegisterKind::Coils: t.read_coils(0, 1); break;
            case RegisterKind::DiscreteInputs: t.read_discrete_inputs(0, 1); break;
            case RegisterKind::HoldingRegisters: t.read_holding_registers(0, 1); break;
            case RegisterKind::InputRegisters: t.read_input_registers(0, 1); break;
        }
    });
}

// All three statuses of a unit share one progress value, (position + 1) / total; for example,
// position 0 of 4 gives 25. The elapsed time runs from before the first probe, so a unit found by
// safe reads includes the time of the failed earlier probes.
DeviceScanResult discover_device_with_progress(AppHandle& app, const DeviceScanRequest& request,
                                               std::uint8_t unit_id, std::uint32_t position, std::uint32_t total) {
    const float progress = percent(position + 1, total);
    const ProbeTarget target = probe_target(request, unit_id);
    const auto started = std::chrono::steady_clock::now();
    auto succeeded = [&](const char* method, std::optional<DeviceInfo> info) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        return DeviceScanResult{unit_id, true, static_cast<std::uint64_t>(elapsed.count()), std::nullopt, std::move(info), method};
    };

    send_status(app, unit_id, kMethodIdentification, fmt::format("Trying Device Identification on device {}", unit_id), progress);
    // The vendor and product strings are fixed placeholders; nothing is read from the device.
    if (try_read_device_identification_with_timeout(target)) {
        DeviceInfo info;
        info.vendor_name = "Unknown Vendor";
        info.product_code = "Unknown Product";
        return succeeded(kMethodIdentification, info);
    }

    send_status(app, unit_id, kMethodReportSlaveId, fmt::format("Trying Report Slave ID on device {}", unit_id), progress);
    // The slave_id_info text is composed locally from the unit id.
    if (try_report_slave_id_with_timeout(target)) {
        DeviceInfo info;
        info.slave_id_info = fmt::format("Device {} responded to function 0x11", unit_id);
        return succeeded(kMethodReportSlaveId, info);
    }

    send_status(app, unit_id, kMethodSafeReads, fmt::format("Trying safe read operations on device {}", unit_id), progress);
    // Stops at the first register kind that answers. That kind is printed to stdout and flushed at
    // once.
    for (std::string_view kind : kSafeReadKinds) {
        if (!try_safe_read_operations_with_timeout(target, kind)) continue;
        fmt::print("Device {} responded to {}\n", unit_id, kind);
        std::fflush(stdout);
        return succeeded(kMethodSafeReads, std::nullopt);
    }

    // A unit that answers nothing still gets a result, with the time spent on every probe.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    return {unit_id, false, static_cast<std::uint64_t>(elapsed.count()), "Device did not respond to any discovery method",
            std::nullopt, "No Response"};
}

std::vector<DeviceScanResult> scan_device_range(AppHandle& app, ScanCancelFlag& cancelled,
                                                const DeviceScanRequest& request) {
    // Cancellations are compared with this start stamp, so only a cancel after it stops this scan.
    const std::uint64_t started = cancelled.started();
    const std::string endpoint = fmt::format("{}:{}", request.ip, request.port);
    send_status(app, request.start_device, "TCP Connectivity Test", "Testing TCP connection to " + endpoint, 0);

    // The endpoint is built from the parsed address, so IPv6 needs no brackets.
    bool reachable = false;
    // An address that does not parse, such as a host name, leaves reachable false. Every unit is
    // then marked failed without any connect attempt.
    if (const auto address = parse_ip_address(request.ip)) {
        const auto outcome = tcp_connect(socket_address(*address, request.port), representable_timeout(request.timeout_ms));
        reachable = outcome.status == ConnectStatus::Connected;
    }

    // Widened to 32 bits so a 0..255 range gives total 256 and the loop counters can pass 255
    // without wrapping. A reversed range gives total 0: no results, only the final status.
    const std::uint32_t first = request.start_device, last = request.end_device;
    const std::uint32_t total = last >= first ? last - first + 1 : 0;
    std::vector<DeviceScanResult> results;

    // With no TCP connection, each unit gets a failure result with response time 0 and is emitted
    // one by one. This path has no cancel check and no pause.
    if (!reachable) {
        send_status(app, 0, "TCP Test Failed", fmt::format("Cannot connect to {} - scan aborted", endpoint), 100);
        for (std::uint32_t id = first; total > 0 && id <= last; ++id) {
            results.push_back({static_cast<std::uint8_t>(id), false, 0, "TCP connection failed", std::nullopt, "TCP Test"});
            send_result(app, results.back());
        }
        return results;
    }

    // Cancellation is checked only between units, so a cancel waits for the current unit's probes
    // to finish.
    for (std::uint32_t position = 0; position < total; ++position) {
        if (cancelled.cancelled_since(started)) {
            send_status(app, 0, "Scan Cancelled", "Scan was cancelled by user", 100);
            break;
        }
        // The cast cannot truncate, because first + position never exceeds last, which is at most
        // 255.
        const auto unit_id = static_cast<std::uint8_t>(first + position);
        send_status(app, unit_id, "Starting Discovery",
                    fmt::format("Scanning device {} using Modbus discovery methods", unit_id), percent(position, total));
        results.push_back(discover_device_with_progress(app, request, unit_id, position, total));
        send_result(app, results.back());
        std::this_thread::sleep_for(kUnitPause);
    }

    // Also reached after a cancel. A cancelled scan therefore sends "Scan Cancelled" and then
    // "Scan Complete" with the count found so far.
    std::size_t found = 0;
    for (const auto& r : results) found += r.success ? 1 : 0;
    send_status(app, 0, "Scan Complete", fmt::format("Scan completed - found {} devices", found), 100);
    return results;
}

}  // namespace pellorin::discovery
