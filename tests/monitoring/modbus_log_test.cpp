/*
 * Tests the building of Modbus TCP frames for the traffic log and of the log entries made from
 * them. Requests and responses are built with a fixed header, turned into spaced upper-case hex,
 * and compared byte for byte. Entries take their header fields from the frame. A saved entry keeps
 * only what a restore can bring back.
 */
#include "monitoring/modbus_log.hpp"

#include <gtest/gtest.h>

using namespace pellorin;

namespace {

// Turns 0 and 1 into bit states so the rows can list coil values briefly.
std::vector<bool> bits(std::initializer_list<int> states) {
    std::vector<bool> out;
    for (int s : states) out.push_back(s != 0);
    return out;
}

}  // namespace

TEST(TrafficLogFrames, RebuiltByteForByte) {
    struct Row {
        const char* name;
        std::vector<std::uint8_t> frame;
        const char* hex;
    };
    // In the first row, 00 01 is transaction 1, 00 00 is protocol 0, 00 06 counts the six bytes
    // that follow, then come unit 1, function 3, start 00 64 (100) and count 00 0A (10). Bit
    // states pack from the lowest bit: set, clear, set gives 0b101, which is 05; a ninth bit
    // starts a second byte, 00 01.
    const Row rows[] = {
        {"request: 10 holding registers from 100 of unit 1", create_modbus_request_bytes(1, 100, 10, 3),
         "00 01 00 00 00 06 01 03 00 64 00 0A"},
        {"coils set, clear, set of unit 1", create_modbus_response_bytes(1, 3, bits({1, 0, 1}), 1),
         "00 01 00 00 00 04 01 01 01 05"},
        {"8 bits", create_modbus_response_bytes(2, 8, bits({1, 1, 1, 1, 1, 1, 1, 1}), 1),
         "00 01 00 00 00 04 01 02 01 FF"},
        {"9 bits", create_modbus_response_bytes(2, 9, bits({0, 0, 0, 0, 0, 0, 0, 0, 1}), 1),
         "00 01 00 00 00 05 01 02 02 00 01"},
        {"16 bits", create_modbus_response_bytes(1, 16, std::vector<bool>(16, true), 1),
         "00 01 00 00 00 05 01 01 02 FF FF"},
        {"0 bits", create_modbus_response_bytes(1, 0, std::vector<bool>{}, 1), "00 01 00 00 00 03 01 01 00"},
        {"no states given", create_modbus_response_bytes(1, 3, std::nullopt, 9), "00 01 00 00 00 04 09 01 01"},
        {"registers 10 and 65535 of unit 7", create_modbus_register_response_bytes(3, {10, 65535}, 7),
         "00 01 00 00 00 07 07 03 04 00 0A FF FF"},
        {"no registers", create_modbus_register_response_bytes(4, {}, 2), "00 01 00 00 00 03 02 04 00"},
    };
    for (const auto& row : rows) EXPECT_EQ(hex_string_of(row.frame), row.hex) << row.name;
}

TEST(TrafficLogEntries, HeaderFieldsComeFromFramesOfEightBytesOrMore) {
    auto request = create_log_entry(5, "s", "Tx", create_modbus_request_bytes(1, 100, 10, 3), 1);
    EXPECT_EQ(json::dump_compact(json::write(request)),
              R"({"timestamp":5,"session_id":"s","direction":"Tx","raw_bytes":[0,1,0,0,0,6,1,3,0,100,0,10],)"
              R"("hex_string":"00 01 00 00 00 06 01 03 00 64 00 0A","function_code":3,"device_id":1,)"
              R"("transaction_id":1,"protocol_id":0,"length":6,"error":null,"session_data":null})");

    // Eight bytes are enough to read the transaction, protocol and length as big-endian pairs and
    // the function code from the eighth byte.
    auto eight = create_log_entry(0, "s", "Tx", {0, 2, 0, 3, 0, 4, 9, 0x10}, 1);
    EXPECT_EQ(eight.transaction_id, 2);
    EXPECT_EQ(eight.protocol_id, 3);
    EXPECT_EQ(eight.length, 4);
    EXPECT_EQ(eight.function_code, 0x10);

    // One byte short, none of the header fields is taken, though the hex text still shows all
    // seven bytes.
    auto seven = create_log_entry(0, "s", "Tx", {0, 1, 0, 0, 0, 6, 1}, 1);
    EXPECT_EQ(seven.hex_string, "00 01 00 00 00 06 01");
    EXPECT_FALSE(seven.transaction_id || seven.protocol_id || seven.length || seven.function_code);

    EXPECT_EQ(create_log_entry(0, "s", "Tx", {}, 1).hex_string, "");
}

TEST(TrafficLogEntries, ErrorEntryJson) {
    // An error entry has no bytes or header fields; it records function code 128 and uses the
    // exception's name as its text.
    auto entry = create_error_log(7, "s", 4, modbus::ModbusError::exception(2));
    EXPECT_EQ(json::dump_compact(json::write(entry)),
              R"({"timestamp":7,"session_id":"s","direction":"Error","raw_bytes":[],"hex_string":"",)"
              R"("function_code":128,"device_id":4,"transaction_id":null,"protocol_id":null,"length":null,)"
              R"("error":"modbus exception: IllegalDataAddress","session_data":null})");
}

TEST(TrafficLogEntries, SaveAndRestore) {
    SessionData block{"holding_registers", 100, 2, {10, 65535}, std::vector<std::string>{"0x000A", "0xFFFF"}};
    auto live = create_log_entry_with_session_data(9, "s", "Rx", create_modbus_register_response_bytes(3, {10, 65535}, 7),
                                                   7, block);
    auto saved = create_saved_log_entry(live);
    EXPECT_EQ(saved, (SavedModbusLogEntry{9, "Rx", "00 01 00 00 00 07 07 03 04 00 0A FF FF", 3, 7, std::nullopt, block}));

    // Restored: the text form, function code and block stay; bytes and the other header fields do not.
    auto restored = create_log_entry_from_saved("other", saved);
    // The new session id replaces the one the entry was saved under.
    EXPECT_EQ(restored.session_id, "other");
    EXPECT_TRUE(restored.raw_bytes.empty());
    EXPECT_FALSE(restored.transaction_id || restored.protocol_id || restored.length);
    EXPECT_EQ(restored.function_code, 3);
    EXPECT_EQ(restored.session_data, block);
    // Saving the restored entry gives the same record, so nothing a save keeps is lost through a
    // restore.
    EXPECT_EQ(create_saved_log_entry(restored), saved);
}
