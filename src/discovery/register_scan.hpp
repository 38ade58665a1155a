#pragma once
// The unit-id scan and the address scan over a pooled connection: one
// single-item read per target (per function code for unit ids), reported
// through "scan-progress", "scan-result" and "scan-complete".

#include <cstdint>
#include <functional>
#include <string>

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

// Walk the whole range, pausing after every target, then send "scan-complete"
// with the outcome, which is also returned. Failed events are ignored.
CompleteScanResults run_slave_scan(AppHandle& app, const std::string& scan_id, const SlaveScanConfig& config,
                                   const ItemReader& read);
CompleteScanResults run_address_scan(AppHandle& app, const std::string& scan_id,
                                     const AddressScanConfig& config, const ItemReader& read);

}  // namespace pellorin::discovery
