/*
 * Runs the two register scans over an injected ItemReader. run_slave_scan probes each unit id in a
 * range with the configured read codes, and run_address_scan reads one item per address on a fixed
 * unit. Both hand a per-target probe to ScanWalk, which sends progress and result events, pauses,
 * and builds the summary. read_single_item maps function codes 1 to 4 onto the transport's read
 * calls. RunningScans keeps scan ids mapped to shared cancel flags under a mutex, so another
 * thread can stop a walk between targets.
 */
#include "discovery/register_scan.hpp"

#include <uuid/uuid.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

namespace pellorin::discovery {

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Paces the requests sent to one device.
constexpr milliseconds kUnitPause = 50ms;
// The pause after each address of an address scan.
constexpr milliseconds kAddressPause = 10ms;

// The error text an address scan records for a function code outside 1 to 4.
constexpr const char* kInvalidFunctionText = R"(invalid data: Custom("Invalid function code"))";

// Codes 1 to 4 are the four single-item reads that read_single_item handles.
bool is_read_function(std::uint8_t code) { return code >= 1 && code <= 4; }

std::uint64_t millis_since(SystemTime start) {
    const auto elapsed = std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now() - start).count();
    // system_clock can step backwards; a negative elapsed time reports 0.
    return elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
}

template <class Duration>
std::uint64_t whole_millis(Duration elapsed) {
    // No clamping here; callers pass steady_clock differences, or check end > start first.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(elapsed).count());
}

// Any exception from emit is swallowed, so a failing event sink never stops a scan.
void emit_quietly(AppHandle& app, const std::string& event, const json::Json& payload) {
    try {
        app.emit(event, payload);
    } catch (...) {
    }
}

// The part both scans share: progress before each target, its result after,
// the pause, and the summary at the end.
struct ScanWalk {
    // app, scan_id and cancelled are references: they must outlive run().
    AppHandle& app;
    const std::string& scan_id;
    ScanConfiguration config;
    // 32 bits so that a range ending at 65535 still counts 65536 targets and the loop can step
    // past it.
    std::uint32_t first, last;  // inclusive; a reversed range holds no target
    milliseconds pause;
    // Builds the progress text for a target; probe produces that target's result.
    std::function<std::string(std::uint16_t)> message;
    std::function<ScanResult(std::uint16_t)> probe;
    const ScanCancel& cancelled;

    CompleteScanResults run() const {
        const ScanType type = config.type();
        const SystemTime start = std::chrono::system_clock::now();
        // For example, 1 to 247 gives 247 targets; first 10 and last 5 gives 0.
        const std::uint32_t total = last >= first ? last - first + 1 : 0;
        std::vector<ScanResult> results;
        results.reserve(total);

        std::uint32_t done = 0;
        // cancelled is read before each target, so a cancel takes effect only between probes.
        for (std::uint32_t target = first; total > 0 && target <= last && !cancelled; ++target) {
            const auto current = static_cast<std::uint16_t>(target);
            ScanProgress progress{scan_id, type, current, total, done,
                                  static_cast<float>(done) / static_cast<float>(total) * 100.0f,
                                  millis_since(start), std::nullopt, message(current)};
            emit_quietly(app, "scan-progress", json::write(progress));
            results.push_back(probe(current));
            emit_quietly(app, "scan-result", json::write(results.back()));
            // The pause also follows the last target.
            std::this_thread::sleep_for(pause);
            ++done;
        }

        const SystemTime end = std::chrono::system_clock::now();
        // A cancelled scan reports the targets it scanned, not the range it was given.
        const auto scanned = static_cast<std::uint32_t>(results.size());
        ScanSummary summary;
        summary.total_scanned = scanned;
        double response_sum = 0;
        for (const auto& r : results) {
            if (!r.success) continue;
            ++summary.successful_responses;
            response_sum += static_cast<double>(r.response_time_ms);
        }
        summary.failed_responses = scanned - summary.successful_responses;
        summary.success_rate =
            scanned == 0 ? 0.0f : static_cast<float>(summary.successful_responses) / static_cast<float>(scanned) * 100.0f;
        // The max with 1 avoids dividing by zero; with no successes the average is 0. Three
        // successes of 10, 20 and 30 ms average 20.
        summary.average_response_time_ms = response_sum / std::max<double>(summary.successful_responses, 1);
        // A backward clock step gives a duration of 0, not an unsigned wrap.
        summary.total_duration_ms = end > start ? whole_millis(end - start) : 0;

        // The same record is emitted and returned.
        CompleteScanResults outcome{scan_id, type, config, std::move(results), summary, start, end};
        emit_quietly(app, "scan-complete", json::write(outcome));
        return outcome;
    }
};

}  // namespace

std::uint16_t read_single_item(modbus::Transport& transport, std::uint8_t function_code, std::uint16_t address) {
    // An empty reply throws invalid_response; bit reads convert to 0 or 1.
    auto first = [](const auto& values) -> std::uint16_t {
        if (values.empty()) throw modbus::ModbusError::invalid_response();
        return static_cast<std::uint16_t>(values.front());
    };
    switch (function_code) {
        case 1: return first(transport.read_coils(address, 1));
        case 2: return first(transport.read_discrete_inputs(address, 1));
        case 3: return first(transport.read_holding_registers(address, 1));
        case 4: return first(transport.read_input_registers(address, 1));
        // Any code other than 1 to 4 throws invalid_function.
        default: throw modbus::ModbusError::invalid_function();
    }
}

std::string new_scan_id() {
    uuid_t id;
    uuid_generate_random(id);
    // A UUID's text is 36 characters plus the terminating NUL.
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

CompleteScanResults run_slave_scan(AppHandle& app, const std::string& scan_id, const SlaveScanConfig& config,
                                   const ItemReader& read, const ScanCancel& cancelled) {
    auto probe = [&](std::uint16_t target) {
        const auto unit = static_cast<std::uint8_t>(target);
        std::optional<std::string> last_error;
        // Codes are tried in list order until one read succeeds. Non-read codes are skipped. If
        // nothing succeeds, the last error is reported, or none if no code was tried.
        for (std::uint8_t code : config.function_codes) {
            if (!is_read_function(code)) continue;
            const auto asked = std::chrono::steady_clock::now();
            try {
                // Only address 0 is read, and its value is discarded: an answer is all that
                // counts.
                read(unit, code, 0);
            } catch (const std::exception& e) {
                last_error = e.what();
                continue;
            }
            // The list's first code is reported, whichever code answered.
            return ScanResult{target, true, whole_millis(std::chrono::steady_clock::now() - asked), std::nullopt,
                              std::nullopt, config.function_codes.front()};
        }
        return ScanResult{target, false, 0, last_error, std::nullopt, std::nullopt};
    };
    // The slave config is wrapped into a ScanConfiguration for the events and the outcome.
    return ScanWalk{app,
                    scan_id,
                    {config},
                    config.start_slave_id,
                    config.end_slave_id,
                    kUnitPause,
                    [](std::uint16_t id) { return fmt::format("Scanning slave ID {}", id); },
                    probe,
                    cancelled}
        .run();
}

CompleteScanResults run_address_scan(AppHandle& app, const std::string& scan_id,
                                     const AddressScanConfig& config, const ItemReader& read,
                                     const ScanCancel& cancelled) {
    const std::uint8_t code = config.function_code;
    auto probe = [&](std::uint16_t address) {
        // A bad code is recorded per address without any read, so every address still gets its
        // events.
        if (!is_read_function(code)) return ScanResult{address, false, 0, kInvalidFunctionText, std::nullopt, code};
        const auto asked = std::chrono::steady_clock::now();
        try {
            // The single value becomes a one-element data list.
            const std::uint16_t value = read(config.slave_id, code, address);
            return ScanResult{address, true, whole_millis(std::chrono::steady_clock::now() - asked), std::nullopt,
                              std::vector<std::uint16_t>{value}, code};
        } catch (const std::exception& e) {
            return ScanResult{address, false, 0, std::string(e.what()), std::nullopt, code};
        }
    };
    return ScanWalk{app,
                    scan_id,
                    {config},
                    config.start_address,
                    config.end_address,
                    kAddressPause,
                    [](std::uint16_t address) { return fmt::format("Scanning address {}", address); },
                    probe,
                    cancelled}
        .run();
}

std::shared_ptr<ScanCancel> RunningScans::add(const std::string& scan_id) {
    // The flag is created outside the lock; only the map is guarded.
    auto flag = std::make_shared<ScanCancel>(false);
    std::lock_guard lock(mutex_);
    // Adding an id that is already present replaces its flag. The earlier scan keeps its own
    // pointer, but cancel() can no longer reach it.
    scans_.insert_or_assign(scan_id, flag);
    return flag;
}

void RunningScans::remove(const std::string& scan_id) {
    std::lock_guard lock(mutex_);
    // The scan's own shared_ptr keeps the flag alive after removal.
    scans_.erase(scan_id);
}

void RunningScans::cancel(const std::string& scan_id) {
    std::lock_guard lock(mutex_);
    // Setting the atomic flag is all a cancel does; the walk sees it before its next target.
    if (auto found = scans_.find(scan_id); found != scans_.end()) *found->second = true;
}

}  // namespace pellorin::discovery
