#pragma once
// The unit-id scan and the address scan over a pooled connection: one
// single-item read per target (per function code for unit ids), reported
// through "scan-progress", "scan-result" and "scan-complete".

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/app_handle.hpp"
#include "modbus/modbus_client.hpp"
#include "models/scan_records.hpp"

namespace pellorin::discovery {

// One read of one item on the shared transport: lock it, set the unit id,
// read, unlock. Bits come back as 0 or 1. Throws modbus::ModbusError.
using ItemReader =
    std::function<std::uint16_t(std::uint8_t unit_id, std::uint8_t function_code, std::uint16_t address)>;

// The read of one item by function code 1 to 4 on a transport the caller has locked.
std::uint16_t read_single_item(modbus::Transport& transport, std::uint8_t function_code, std::uint16_t address);

// A fresh random (version 4) UUID in lower-case hyphenated form.
std::string new_scan_id();

// Set from another thread to stop a scan before its next target.
using ScanCancel = std::atomic<bool>;

// Walk the range, pausing after every target, until its end or a cancel, then
// send "scan-complete" with the outcome, which is also returned; the summary
// counts the targets scanned. Failed events are ignored.
CompleteScanResults run_slave_scan(AppHandle& app, const std::string& scan_id, const SlaveScanConfig& config,
                                   const ItemReader& read, const ScanCancel& cancelled);
CompleteScanResults run_address_scan(AppHandle& app, const std::string& scan_id,
                                     const AddressScanConfig& config, const ItemReader& read,
                                     const ScanCancel& cancelled);

// The unit-id and address scans in progress, by scan id, so that cancel_scan
// can reach one.
class RunningScans {
public:
    // The flag that cancel() sets for this id; the scan holds it while it runs.
    std::shared_ptr<ScanCancel> add(const std::string& scan_id);
    void remove(const std::string& scan_id);
    // An id that no running scan has is ignored.
    void cancel(const std::string& scan_id);

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<ScanCancel>> scans_;
};

}  // namespace pellorin::discovery
