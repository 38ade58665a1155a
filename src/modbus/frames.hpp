#pragma once
// Modbus TCP request frames and reply checks, kept free of sockets so the
// traffic log, the tests and the fuzzer can use them directly.

#include "modbus/modbus_error.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pellorin::modbus {

enum class FunctionCode : std::uint8_t {
    ReadCoils = 1,
    ReadDiscreteInputs = 2,
    ReadHoldingRegisters = 3,
    ReadInputRegisters = 4,
    WriteSingleCoil = 5,
    WriteSingleRegister = 6,
    WriteMultipleCoils = 15,
    WriteMultipleRegisters = 16,
};

inline constexpr std::size_t mbap_header_size = 7;
inline constexpr std::size_t max_frame_size = 260;  // header included
inline constexpr std::uint16_t max_read_count = 260;

// One request, ready to be framed: the function code and its data.
struct Request {
    FunctionCode function;
    std::uint16_t count = 0;        // items asked for by a read; 0 for writes
    std::vector<std::uint8_t> pdu;  // function code followed by its data
};

// The builders refuse what the client never sends (ModbusError, InvalidData):
// a read of 0 or more than 260 items, a frame longer than 260 bytes.
Request read_request(FunctionCode function, std::uint16_t address, std::uint16_t count);
Request write_single_coil_request(std::uint16_t address, bool on);
Request write_single_register_request(std::uint16_t address, std::uint16_t value);
Request write_multiple_coils_request(std::uint16_t address, const std::vector<bool>& states);
Request write_multiple_registers_request(std::uint16_t address, const std::vector<std::uint16_t>& words);

bool is_bit_read(FunctionCode function);
bool is_read(FunctionCode function);

// Words go big-endian on the wire.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value);
std::uint16_t get_u16(std::span<const std::uint8_t> bytes, std::size_t at);

// The start of a frame whose pdu is pdu_size bytes long: the MBAP header
// (protocol id 0, the length counting the unit id) with room for the pdu.
std::vector<std::uint8_t> frame_header(std::uint16_t transaction_id, std::uint8_t unit_id, std::size_t pdu_size);

// The whole application data unit: MBAP header, then the request's pdu.
std::vector<std::uint8_t> encode_frame(std::uint16_t transaction_id, std::uint8_t unit_id, const Request& request);

// Bytes that follow a reply's 7-byte header, from its length field.
std::size_t reply_body_size(std::span<const std::uint8_t, mbap_header_size> header);

// Checks a reply's 7-byte header before its body is read: the request's
// transaction id, protocol id 0 and a length that a reply to this request can
// have (the unit id and at least a function code, at most the request's full
// answer). Throws ModbusError (InvalidResponse).
void check_reply_header(const Request& request, std::uint16_t transaction_id,
                        std::span<const std::uint8_t, mbap_header_size> header);

// What a successful reply carried: bits for bit reads, words for register
// reads, nothing for writes.
struct Reply {
    std::vector<bool> bits;
    std::vector<std::uint16_t> words;
};

// Checks a complete reply frame against its request; throws ModbusError.
Reply parse_reply(const Request& request, std::uint16_t transaction_id, std::span<const std::uint8_t> frame);

}  // namespace pellorin::modbus
