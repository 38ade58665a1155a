/*
 * Builds the session log entries the monitoring engine keeps: Modbus TCP frames rebuilt from a
 * read's parameters and results, their hex text, and entries for failed reads. create_log_entry
 * reads the header fields back out of the frame it is given. create_error_log builds an entry with
 * no bytes. Entries convert to and from the saved form, which keeps no raw bytes, so a restored
 * entry has its hex string but no transaction id, protocol id or length.
 */
#include "monitoring/modbus_log.hpp"

#include "modbus/frames.hpp"

namespace pellorin {

namespace {

using modbus::get_u16;
using modbus::put_u16;

constexpr std::uint16_t kTransactionId = 1;

// Header and function code of a frame whose data (after the function code)
// is data_size bytes long, written as the client writes its own frames.
std::vector<std::uint8_t> frame_start(std::uint8_t unit_id, std::uint8_t function_code, std::size_t data_size) {
    // The length handed to the header counts the function code plus the data, so a request with 4
    // data bytes passes 5.
    auto frame = modbus::frame_header(kTransactionId, unit_id, 1 + data_size);
    frame.push_back(function_code);
    return frame;
}

}  // namespace

const json::Schema<ModbusLogEntry>& ModbusLogEntry::json_schema() {
    using json::Presence;
    // Built once, on the first call, as a function-local static; the fields marked Optional are
    // the std::optional members, so an empty one may be left out.
    static const auto schema = json::Schema<ModbusLogEntry>("ModbusLogEntry")
                                   .field("timestamp", &ModbusLogEntry::timestamp)
                                   .field("session_id", &ModbusLogEntry::session_id)
                                   .field("direction", &ModbusLogEntry::direction)
                                   .field("raw_bytes", &ModbusLogEntry::raw_bytes)
                                   .field("hex_string", &ModbusLogEntry::hex_string)
                                   .field("function_code", &ModbusLogEntry::function_code, Presence::Optional)
                                   .field("device_id", &ModbusLogEntry::device_id)
                                   .field("transaction_id", &ModbusLogEntry::transaction_id, Presence::Optional)
                                   .field("protocol_id", &ModbusLogEntry::protocol_id, Presence::Optional)
                                   .field("length", &ModbusLogEntry::length, Presence::Optional)
                                   .field("error", &ModbusLogEntry::error, Presence::Optional)
                                   .field("session_data", &ModbusLogEntry::session_data, Presence::Optional);
    return schema;
}

std::vector<std::uint8_t> create_modbus_request_bytes(std::uint8_t device_id, std::uint16_t start_address,
                                                      std::uint16_t count, std::uint8_t function_code) {
    // A read request's data is the start address then the count, two 16-bit values, hence 4 data
    // bytes.
    auto frame = frame_start(device_id, function_code, 4);
    put_u16(frame, start_address);
    put_u16(frame, count);
    return frame;
}

std::vector<std::uint8_t> create_modbus_response_bytes(std::uint8_t function_code, std::uint16_t bit_count,
                                                       const std::optional<std::vector<bool>>& states,
                                                       std::uint8_t unit_id) {
    // The byte count is rounded up from bit_count, so 10 bits give 2 bytes. The data actually
    // appended follows the size of states, and is absent when states is empty-optional, even
    // though the count byte is still written.
    const std::size_t byte_count = (bit_count + 7u) / 8u;
    const std::size_t data_bytes = states ? (states->size() + 7) / 8 : 0;
    auto frame = frame_start(unit_id, function_code, 1 + byte_count);
    frame.push_back(static_cast<std::uint8_t>(byte_count));
    const std::size_t data_at = frame.size();
    frame.resize(data_at + data_bytes, 0);
    if (states)
        for (std::size_t i = 0; i < states->size(); ++i)
            if ((*states)[i]) frame[data_at + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    return frame;
}

std::vector<std::uint8_t> create_modbus_register_response_bytes(std::uint8_t function_code,
                                                                const std::vector<std::uint16_t>& words,
                                                                std::uint8_t unit_id) {
    // Each register takes two bytes, so 3 words give a byte count of 6 and 1 + 6 data bytes after
    // the function code.
    const std::size_t byte_count = 2 * words.size();
    auto frame = frame_start(unit_id, function_code, 1 + byte_count);
    frame.push_back(static_cast<std::uint8_t>(byte_count));
    for (auto word : words) put_u16(frame, word);
    return frame;
}

std::string hex_string_of(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // An empty frame gives an empty string; otherwise size * 3 - 1 leaves no trailing space, e.g.
    // two bytes give "AB CD" in 5 characters. The spaces are pre-filled and only the digit
    // positions are written.
    if (bytes.empty()) return {};
    std::string text(bytes.size() * 3 - 1, ' ');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text[3 * i] = kDigits[bytes[i] >> 4];
        text[3 * i + 1] = kDigits[bytes[i] & 0xF];
    }
    return text;
}

ModbusLogEntry create_log_entry(std::uint64_t timestamp, std::string session_id, std::string direction,
                                std::vector<std::uint8_t> frame, std::uint8_t device_id) {
    ModbusLogEntry entry;
    entry.timestamp = timestamp;
    entry.session_id = std::move(session_id);
    entry.direction = std::move(direction);
    entry.hex_string = hex_string_of(frame);
    entry.device_id = device_id;
    // Eight bytes hold the 7-byte header plus the function code at index 7; a shorter frame leaves
    // the header fields and function code empty.
    if (frame.size() >= 8) {
        entry.transaction_id = get_u16(frame, 0);
        entry.protocol_id = get_u16(frame, 2);
        entry.length = get_u16(frame, 4);
        entry.function_code = frame[7];
    }
    // Moved in last, because the hex string and header fields above are read from frame first.
    entry.raw_bytes = std::move(frame);
    return entry;
}

ModbusLogEntry create_log_entry_with_session_data(std::uint64_t timestamp, std::string session_id,
                                                  std::string direction, std::vector<std::uint8_t> frame,
                                                  std::uint8_t device_id, std::optional<SessionData> session_data) {
    auto entry = create_log_entry(timestamp, std::move(session_id), std::move(direction), std::move(frame), device_id);
    entry.session_data = std::move(session_data);
    return entry;
}

ModbusLogEntry create_error_log(std::uint64_t timestamp, std::string session_id, std::uint8_t device_id,
                                const modbus::ModbusError& error) {
    ModbusLogEntry entry;
    entry.timestamp = timestamp;
    entry.session_id = std::move(session_id);
    entry.direction = "Error";
    // An error entry has no frame: raw_bytes, hex_string and the header fields stay empty, and the
    // error text is taken from the exception.
    entry.function_code = 0x80;
    entry.device_id = device_id;
    entry.error = error.what();
    return entry;
}

// Only what the saved form holds comes back; raw bytes and header fields stay empty, and the
// session id is the caller's.
ModbusLogEntry create_log_entry_from_saved(const std::string& session_id, const SavedModbusLogEntry& saved) {
    ModbusLogEntry entry;
    entry.timestamp = saved.timestamp;
    entry.session_id = session_id;
    entry.direction = saved.direction;
    entry.hex_string = saved.hex_string;
    entry.function_code = saved.function_code;
    entry.device_id = saved.device_id;
    entry.error = saved.error;
    entry.session_data = saved.session_data;
    return entry;
}

SavedModbusLogEntry create_saved_log_entry(const ModbusLogEntry& entry) {
    // Aggregate initialisation, so the order must follow SavedModbusLogEntry's members; raw bytes,
    // session id and header fields are not saved.
    return SavedModbusLogEntry{entry.timestamp, entry.direction,  entry.hex_string,  entry.function_code,
                               entry.device_id, entry.error,      entry.session_data};
}

}  // namespace pellorin
