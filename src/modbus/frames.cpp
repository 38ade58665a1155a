/*
 * Builds Modbus TCP request pdus and frames, and checks each reply against the request that caused
 * it. Every builder starts a pdu with the function code and the big-endian address (start), then
 * appends its own fields. The multi-item writes first refuse data that would push the frame past
 * max_frame_size. encode_frame puts the MBAP header in front. On the reply side,
 * check_reply_header vets the 7-byte header so that a caller can size the body with
 * reply_body_size, and parse_reply then checks the whole frame and unpacks bits or words.
 */
#include "modbus/frames.hpp"

#include <stdexcept>

namespace pellorin::modbus {

// High byte first: 0x1234 appends 0x12, then 0x34.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// Reads bytes[at] and bytes[at + 1] without a bounds check; its callers here have already checked
// the length.
std::uint16_t get_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

namespace {

// The pdu begins with the function code and the 16-bit address. count stays 0 unless a read sets
// it.
Request start(FunctionCode function, std::uint16_t address) {
    Request request{function, 0, {static_cast<std::uint8_t>(function)}};
    put_u16(request.pdu, address);
    return request;
}

// The overhead is 7 + 6 = 13 bytes, so at most 247 data bytes pass. 123 registers (246 bytes, a
// 259-byte frame) are accepted; 124 (248 bytes, 261) are refused. Because this runs before the
// builders cast the byte count to one byte, that cast cannot truncate.
void refuse_oversized(std::size_t data_bytes) {
    constexpr std::size_t multiple_write_overhead = mbap_header_size + 6;  // fc, address, quantity, byte count
    if (multiple_write_overhead + data_bytes > max_frame_size)
        throw ModbusError::invalid_data(InvalidDataReason::SendBufferTooBig);
}

// Bits pack eight to a byte, rounded up, and registers take two bytes each. 10 coils need (10 + 7)
// / 8 = 2 bytes; 3 registers need 6.
std::size_t expected_byte_count(const Request& request) {
    return is_bit_read(request.function) ? (request.count + 7u) / 8u : 2u * request.count;
}

}  // namespace

bool is_bit_read(FunctionCode function) {
    return function == FunctionCode::ReadCoils || function == FunctionCode::ReadDiscreteInputs;
}

bool is_read(FunctionCode function) {
    return is_bit_read(function) || function == FunctionCode::ReadHoldingRegisters ||
           function == FunctionCode::ReadInputRegisters;
}

// A code that is not a read is the caller's misuse and throws invalid_argument. A count of 0, or
// one above max_read_count, throws a ModbusError before anything is built.
Request read_request(FunctionCode function, std::uint16_t address, std::uint16_t count) {
    if (!is_read(function)) throw std::invalid_argument("read_request needs a read function code");
    if (count == 0) throw ModbusError::invalid_data(InvalidDataReason::RecvBufferEmpty);
    if (count > max_read_count) throw ModbusError::invalid_data(InvalidDataReason::UnexpectedReplySize);
    Request request = start(function, address);
    request.count = count;
    put_u16(request.pdu, count);
    return request;
}

Request write_single_coil_request(std::uint16_t address, bool on) {
    Request request = start(FunctionCode::WriteSingleCoil, address);
    // On the wire a coil write sends 0xFF00 for on and 0x0000 for off.
    put_u16(request.pdu, on ? 0xFF00 : 0x0000);
    return request;
}

Request write_single_register_request(std::uint16_t address, std::uint16_t value) {
    Request request = start(FunctionCode::WriteSingleRegister, address);
    put_u16(request.pdu, value);
    return request;
}

Request write_multiple_coils_request(std::uint16_t address, const std::vector<bool>& states) {
    // States pack eight per byte, the first state in the lowest bit. {true, false, true} gives the
    // single byte 0x05, and 9 states take 2 bytes.
    const std::size_t data_bytes = (states.size() + 7) / 8;
    refuse_oversized(data_bytes);
    Request request = start(FunctionCode::WriteMultipleCoils, address);
    put_u16(request.pdu, static_cast<std::uint16_t>(states.size()));
    request.pdu.push_back(static_cast<std::uint8_t>(data_bytes));
    const std::size_t data_start = request.pdu.size();
    // The data bytes start zeroed, so only the true states need a bit set.
    request.pdu.resize(data_start + data_bytes, 0);
    for (std::size_t i = 0; i < states.size(); ++i)
        if (states[i]) request.pdu[data_start + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    return request;
}

Request write_multiple_registers_request(std::uint16_t address, const std::vector<std::uint16_t>& words) {
    // The byte count is twice the register count. refuse_oversized caps it at 247, so the uint8
    // cast below keeps its value.
    refuse_oversized(2 * words.size());
    Request request = start(FunctionCode::WriteMultipleRegisters, address);
    put_u16(request.pdu, static_cast<std::uint16_t>(words.size()));
    request.pdu.push_back(static_cast<std::uint8_t>(2 * words.size()));
    for (std::uint16_t word : words) put_u16(request.pdu, word);
    return request;
}

// The length field counts the unit id plus the pdu, hence pdu_size + 1. The second word is
// protocol id 0.
std::vector<std::uint8_t> frame_header(std::uint16_t transaction_id, std::uint8_t unit_id, std::size_t pdu_size) {
    std::vector<std::uint8_t> frame;
    frame.reserve(mbap_header_size + pdu_size);
    put_u16(frame, transaction_id);
    put_u16(frame, 0);
    put_u16(frame, static_cast<std::uint16_t>(pdu_size + 1));
    frame.push_back(unit_id);
    return frame;
}

std::vector<std::uint8_t> encode_frame(std::uint16_t transaction_id, std::uint8_t unit_id, const Request& request) {
    auto frame = frame_header(transaction_id, unit_id, request.pdu.size());
    frame.insert(frame.end(), request.pdu.begin(), request.pdu.end());
    return frame;
}

// The unit id byte sits inside the 7-byte header but is counted in the length, so length 7 leaves
// 6 bytes to read. A length of 0 yields 0 instead of wrapping around.
std::size_t reply_body_size(std::span<const std::uint8_t, mbap_header_size> header) {
    const std::uint16_t length = get_u16(header, 4);  // counts the unit id too
    return length == 0 ? 0 : length - 1u;
}

void check_reply_header(const Request& request, std::uint16_t transaction_id,
                        std::span<const std::uint8_t, mbap_header_size> header) {
    // The longest answer: a read's function code, byte count and data, or a
    // write's echo of function code, address and value; an exception reply is shorter.
    const std::size_t longest_pdu = is_read(request.function) ? 2 + expected_byte_count(request) : 5;
    const std::size_t length = get_u16(header, 4);  // the unit id and the pdu
    // For a read of 10 holding registers, longest_pdu is 2 + 20 = 22, so lengths 2 to 23 pass; for
    // a write, lengths 2 to 6 pass. A length below 2 could not hold even a function code.
    if (get_u16(header, 0) != transaction_id || get_u16(header, 2) != 0 || length < 2 || length > 1 + longest_pdu)
        throw ModbusError::invalid_response();
}

// Checks run from the outside in: the size, the transaction and protocol ids, then the length
// field against the bytes present. The frame minus the 6 bytes of transaction id, protocol id and
// length must equal the length, so a 13-byte frame must declare 7.
Reply parse_reply(const Request& request, std::uint16_t transaction_id, std::span<const std::uint8_t> frame) {
    if (frame.size() < mbap_header_size + 1) throw ModbusError::invalid_response();
    if (get_u16(frame, 0) != transaction_id || get_u16(frame, 2) != 0) throw ModbusError::invalid_response();
    if (get_u16(frame, 4) != frame.size() - 6) throw ModbusError::invalid_response();

    const auto pdu = frame.subspan(mbap_header_size);
    const auto function = static_cast<std::uint8_t>(request.function);
    // An exception reply echoes the function code with the high bit set and carries one exception
    // code, and it is thrown as ModbusError::exception instead of being returned. The size check
    // above guarantees that pdu[0] exists.
    if (pdu[0] == (function | 0x80)) {
        if (pdu.size() != 2) throw ModbusError::invalid_response();
        throw ModbusError::exception(pdu[1]);
    }
    if (pdu[0] != function) throw ModbusError::invalid_response();

    Reply reply;
    if (!is_read(request.function)) {
        // The echoed address and value are not compared with the request.
        if (pdu.size() != 5) throw ModbusError::invalid_response();
        return reply;
    }
    if (pdu.size() < 2) throw ModbusError::invalid_response();
    const std::size_t byte_count = pdu[1];
    // A byte count that disagrees with the request is reported as invalid data, a different kind
    // from the invalid responses around it.
    if (byte_count != expected_byte_count(request))
        throw ModbusError::invalid_data(InvalidDataReason::UnexpectedReplySize);
    if (pdu.size() != 2 + byte_count) throw ModbusError::invalid_response();

    const auto data = pdu.subspan(2);
    if (is_bit_read(request.function)) {
        reply.bits.resize(request.count);
        // Bit i comes from byte i / 8 at position i % 8, least significant first. Padding bits
        // past count are ignored.
        for (std::size_t i = 0; i < request.count; ++i) reply.bits[i] = (data[i / 8] >> (i % 8)) & 1;
    } else {
        reply.words.resize(request.count);
        for (std::size_t i = 0; i < request.count; ++i) reply.words[i] = get_u16(data, 2 * i);
    }
    return reply;
}

}  // namespace pellorin::modbus
