#pragma once
// The per-session Modbus traffic log: entries for requests, responses and
// failed reads, with the Modbus TCP frames rebuilt from the read's parameters
// and results (transaction id 1), not captured from the connection.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "models/register_records.hpp"
#include "modbus/modbus_error.hpp"

namespace pellorin {

struct ModbusLogEntry {
    std::uint64_t timestamp = 0;  // milliseconds since the epoch
    std::string session_id;
    std::string direction;  // "Tx", "Rx", "Error" (restored entries keep what was saved)
    std::vector<std::uint8_t> raw_bytes;
    std::string hex_string;
    std::optional<std::uint8_t> function_code;
    std::uint8_t device_id = 0;
    std::optional<std::uint16_t> transaction_id;
    std::optional<std::uint16_t> protocol_id;
    std::optional<std::uint16_t> length;
    std::optional<std::string> error;
    std::optional<SessionData> session_data;
    bool operator==(const ModbusLogEntry&) const = default;
    static const json::Schema<ModbusLogEntry>& json_schema();  // written only
};

// Frames (transaction id 1, protocol id 0). None of the builders fails.
std::vector<std::uint8_t> create_modbus_request_bytes(std::uint8_t device_id, std::uint16_t start_address,
                                                      std::uint16_t count, std::uint8_t function_code);
std::vector<std::uint8_t> create_modbus_response_bytes(std::uint8_t function_code, std::uint16_t bit_count,
                                                       const std::optional<std::vector<bool>>& states,
                                                       std::uint8_t unit_id);
std::vector<std::uint8_t> create_modbus_register_response_bytes(std::uint8_t function_code,
                                                                const std::vector<std::uint16_t>& words,
                                                                std::uint8_t unit_id);

// Two upper-case hexadecimal digits per byte, joined by one space.
std::string hex_string_of(const std::vector<std::uint8_t>& bytes);

// Entries stamped with `timestamp` (wall-clock milliseconds).
ModbusLogEntry create_log_entry(std::uint64_t timestamp, std::string session_id, std::string direction,
                                std::vector<std::uint8_t> frame, std::uint8_t device_id);
ModbusLogEntry create_log_entry_with_session_data(std::uint64_t timestamp, std::string session_id,
                                                  std::string direction, std::vector<std::uint8_t> frame,
                                                  std::uint8_t device_id, std::optional<SessionData> session_data);
ModbusLogEntry create_error_log(std::uint64_t timestamp, std::string session_id, std::uint8_t device_id,
                                const modbus::ModbusError& error);

// Between the live entry and the form a workspace keeps.
ModbusLogEntry create_log_entry_from_saved(const std::string& session_id, const SavedModbusLogEntry& saved);
SavedModbusLogEntry create_saved_log_entry(const ModbusLogEntry& entry);

}  // namespace pellorin
