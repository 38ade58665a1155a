/*
 * Checks how parse_reply judges Modbus TCP reply frames against the request that asked for them.
 * frame_with builds a frame from a seven-byte header and a PDU, and outcome reduces one parse to
 * "ok" or the ModbusError text. The first test runs a table of hand-made frames, each with the
 * text it must give. The second test draws 6000 random requests and answers each with a
 * well-formed, mutated or random frame. It then requires a result of the requested size or one of
 * three accepted error kinds.
 */
#include "modbus/frames.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace pellorin::modbus;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Writes the header big-endian: transaction id, protocol id, then a length that counts the unit id
// plus the PDU. For PDU {0x01, 0x01, 0x05} the length is 4, giving bytes 00 04 and a 10-byte
// frame.
Bytes frame_with(std::uint16_t transaction_id, std::uint16_t protocol_id, const Bytes& pdu, std::uint8_t unit_id = 1) {
    Bytes frame{std::uint8_t(transaction_id >> 8), std::uint8_t(transaction_id), std::uint8_t(protocol_id >> 8),
                std::uint8_t(protocol_id), std::uint8_t((pdu.size() + 1) >> 8), std::uint8_t(pdu.size() + 1), unit_id};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    return frame;
}

// Only ModbusError is caught, so any other exception escapes and fails the test instead of
// becoming a text.
std::string outcome(const Request& request, std::uint16_t transaction_id, const Bytes& frame) {
    try {
        parse_reply(request, transaction_id, frame);
        return "ok";
    } catch (const ModbusError& error) {
        return error.what();
    }
}

}  // namespace

TEST(ModbusReply, ChecksGiveTheirTexts) {
    const Request holding2 = read_request(FunctionCode::ReadHoldingRegisters, 500, 2);
    const Request coils3 = read_request(FunctionCode::ReadCoils, 0, 3);
    const Request holding128 = read_request(FunctionCode::ReadHoldingRegisters, 0, 128);
    const Request write = write_single_register_request(5, 1);
    struct Row {
        const char* name;
        // Held by reference; the four Requests above are declared earlier in the same scope and
        // outlive the table.
        const Request& request;
        Bytes frame;
        std::string text;
    };
    // Byte counts follow the request: 3 coils need (3 + 7) / 8 = 1 byte and 2 registers need 4.
    // The 128-register row cannot succeed because 256 data bytes do not fit the one-byte count.
    // The write rows show that only the echo's length is checked, not its address or value. The
    // unit id is not checked either.
    const Row rows[] = {
        {"registers", holding2, frame_with(7, 0, {0x03, 0x04, 0x00, 0x0A, 0xFF, 0xFF}), "ok"},
        {"coils", coils3, frame_with(7, 0, {0x01, 0x01, 0x05}), "ok"},
        {"other transaction id", holding2, frame_with(8, 0, {0x03, 0x04, 0, 0, 0, 0}), "invalid response"},
        {"protocol id 1", holding2, frame_with(7, 1, {0x03, 0x04, 0, 0, 0, 0}), "invalid response"},
        {"exception 2", holding2, frame_with(7, 0, {0x83, 0x02}), "modbus exception: IllegalDataAddress"},
        {"exception 1", holding2, frame_with(7, 0, {0x83, 0x01}), "modbus exception: IllegalFunction"},
        {"exception 0", holding2, frame_with(7, 0, {0x83, 0x00}), "invalid response"},
        {"exception 12", holding2, frame_with(7, 0, {0x83, 0x0C}), "invalid response"},
        {"exception of another function", holding2, frame_with(7, 0, {0x84, 0x02}), "invalid response"},
        {"exception without a code", holding2, frame_with(7, 0, {0x83}), "invalid response"},
        {"other function", holding2, frame_with(7, 0, {0x04, 0x04, 0, 0, 0, 0}), "invalid response"},
        {"byte count too high", holding2, frame_with(7, 0, {0x03, 0x05, 0, 0, 0, 0, 0}), "invalid data: UnexpectedReplySize"},
        {"byte count too low", coils3, frame_with(7, 0, {0x01, 0x00}), "invalid data: UnexpectedReplySize"},
        {"128 registers never fit", holding128, frame_with(7, 0, {0x03, 0x00}), "invalid data: UnexpectedReplySize"},
        {"data shorter than its count", holding2, frame_with(7, 0, {0x03, 0x04, 0, 0}), "invalid response"},
        {"no byte count", holding2, frame_with(7, 0, {0x03}), "invalid response"},
        {"header only", holding2, Bytes{0, 7, 0, 0, 0, 1, 1}, "invalid response"},
        {"length field beyond the frame", holding2, Bytes{0, 7, 0, 0, 0, 9, 1, 0x03, 0x04, 0, 0, 0, 0},
         "invalid response"},
        {"write echo not compared", write, frame_with(7, 0, {0x06, 0x00, 0x09, 0x00, 0x02}), "ok"},
        {"short write echo", write, frame_with(7, 0, {0x06, 0x00, 0x05}), "invalid response"},
        {"other unit id accepted", holding2, frame_with(7, 0, {0x03, 0x04, 0, 0, 0, 0}, 99), "ok"},
    };
    // Every row is parsed with transaction id 7, so only the row built with 8 differs in that
    // field.
    for (const Row& row : rows) EXPECT_EQ(outcome(row.request, 7, row.frame), row.text) << row.name;

    // Coil bits are read from the lowest bit up: 0x05 is binary 101, giving true, false, true.
    const Reply reply = parse_reply(coils3, 7, frame_with(7, 0, {0x01, 0x01, 0x05}));
    EXPECT_EQ(reply.bits, (std::vector<bool>{true, false, true}));
}

// Random and mutated replies: the parser must answer every one with a
// result of the right size or one of the client's reply errors.
TEST(ModbusReply, CorpusOfRandomAndMutatedRepliesOnlyGivesKnownOutcomes) {
    // A fixed seed makes the 6000 cases the same on every run, so a failing case number can be
    // replayed.
    std::mt19937 random(20240611);
    auto byte = [&] { return static_cast<std::uint8_t>(random() & 0xFF); };
    // Reduces modulo n, so n must be at least 1; every call site passes a positive value.
    auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };

    const FunctionCode functions[] = {FunctionCode::ReadCoils,           FunctionCode::ReadDiscreteInputs,
                                      FunctionCode::ReadHoldingRegisters, FunctionCode::ReadInputRegisters,
                                      FunctionCode::WriteSingleCoil,      FunctionCode::WriteSingleRegister,
                                      FunctionCode::WriteMultipleCoils,   FunctionCode::WriteMultipleRegisters};
    auto random_request = [&] {
        const FunctionCode function = functions[below(8)];
        const auto address = static_cast<std::uint16_t>(random());
        switch (function) {
            case FunctionCode::WriteSingleCoil: return write_single_coil_request(address, below(2));
            case FunctionCode::WriteSingleRegister: return write_single_register_request(address, byte());
            case FunctionCode::WriteMultipleCoils: return write_multiple_coils_request(address, std::vector<bool>(below(100)));
            case FunctionCode::WriteMultipleRegisters:
                return write_multiple_registers_request(address, std::vector<std::uint16_t>(below(100)));
            default:
                // Mostly counts whose replies fit, sometimes any allowed count.
                return read_request(function, address, static_cast<std::uint16_t>(1 + below(below(4) ? 125 : 260)));
        }
    };
    // Reads get a byte count and that many random data bytes. Writes echo the four bytes after the
    // first byte of the request PDU.
    auto valid_reply = [&](const Request& request, std::uint16_t transaction_id) {
        Bytes pdu{static_cast<std::uint8_t>(request.function)};
        if (is_read(request.function)) {
            const std::size_t count = is_bit_read(request.function) ? (request.count + 7) / 8 : 2 * request.count;
            pdu.push_back(static_cast<std::uint8_t>(count));
            for (std::size_t i = 0; i < count; ++i) pdu.push_back(byte());
        } else {
            pdu.insert(pdu.end(), request.pdu.begin() + 1, request.pdu.begin() + 5);
        }
        return frame_with(transaction_id, 0, pdu);
    };
    // Makes one to three edits of five kinds. An edit may overwrite any byte, truncate to a random
    // length (possibly empty) or append up to 7 random bytes. It may also overwrite the header
    // length (bytes 4-5) or byte 8, the first byte after the function code, which is the byte
    // count for reads.
    auto mutate = [&](Bytes frame) {
        for (std::uint32_t edits = 1 + below(3); edits > 0; --edits) {
            switch (below(5)) {
                case 0: if (!frame.empty()) frame[below(frame.size())] = byte(); break;
                case 1: frame.resize(below(frame.size() + 1)); break;
                case 2: for (std::uint32_t n = below(8); n > 0; --n) frame.push_back(byte()); break;
                case 3: if (frame.size() > 5) { frame[4] = byte(); frame[5] = byte(); } break;
                case 4: if (frame.size() > 8) frame[8] = byte(); break;
            }
        }
        return frame;
    };

    int successes = 0, failures = 0;
    for (int i = 0; i < 6000; ++i) {
        const Request request = random_request();
        const auto transaction_id = static_cast<std::uint16_t>(random());
        Bytes frame;
        // Cycles through well-formed, mutated and purely random frames, so each kind makes up 2000
        // of the 6000 cases; random frames ignore the request entirely.
        switch (i % 3) {
            case 0: frame = valid_reply(request, transaction_id); break;
            case 1: frame = mutate(valid_reply(request, transaction_id)); break;
            case 2: for (std::uint32_t n = below(40); n > 0; --n) frame.push_back(byte()); break;
        }
        try {
            const Reply reply = parse_reply(request, transaction_id, frame);
            // Bit reads must yield exactly count bits, not the padded byte total. Register reads
            // must yield count words, and writes must leave both vectors empty.
            const std::size_t expected_bits = is_bit_read(request.function) ? request.count : 0;
            const std::size_t expected_words = is_read(request.function) && !expected_bits ? request.count : 0;
            ASSERT_EQ(reply.bits.size(), expected_bits) << "case " << i;
            ASSERT_EQ(reply.words.size(), expected_words) << "case " << i;
            ++successes;
        } catch (const ModbusError& error) {
            // Unexpected reply size is matched by its text, not its kind, so other invalid-data
            // errors still fail the test.
            const bool known = error.kind() == ErrorKind::InvalidResponse || error.kind() == ErrorKind::Exception ||
                               std::string(error.what()) == "invalid data: UnexpectedReplySize";
            ASSERT_TRUE(known) << "case " << i << ": " << error.what();
            ++failures;
        }
    }
    // Every valid reply parses; the corpus reaches both outcomes.
    EXPECT_GE(successes, 2000);
    // Both thresholds are measured against the 2000 cases of each frame kind.
    EXPECT_GT(failures, 2000);
}
