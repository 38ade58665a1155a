/*
 * Tests ConnectionConfig's validation and connection string, and JSON reading and writing of the
 * config and of the register records. Each case parses the full TCP config text afresh and changes
 * it, so each table row checks one rule or one read error against its exact message. Records can
 * be read from an object or from a positional array of field values, and errors read from text
 * also carry a line and column. The last tests fix the written text itself: key order, forms of
 * numbers and strings, and compact and pretty layout.
 */
#include "models/connection_config.hpp"
#include "models/register_records.hpp"

#include <gtest/gtest.h>

using namespace pellorin;
using json::Json;

namespace {

// The text carries settings for all three protocols, so a row that switches protocol finds valid
// serial parameters; rtu and ascii differ in data bits, stop bits, parity and flow control.
const char* kTcpConfig = R"({"id":"c1","name":"PLC","protocol":"Tcp","address":"10.0.0.5","port":502,
  "timeout":{"secs":5,"nanos":0},"retry_count":3,"addressing_mode":"ZeroBased",
  "protocol_params":{"tcp":{"connect_timeout":{"secs":1,"nanos":0},"read_timeout":{"secs":1,"nanos":0},
    "write_timeout":{"secs":1,"nanos":0},"keep_alive":true,"no_delay":true},
   "rtu":{"baud_rate":9600,"data_bits":8,"stop_bits":"One","parity":"None","flow_control":"None",
    "inter_frame_delay":{"secs":0,"nanos":0},"response_timeout":{"secs":1,"nanos":0}},
   "ascii":{"baud_rate":9600,"data_bits":7,"stop_bits":"Two","parity":"Even","flow_control":"Hardware",
    "inter_frame_delay":{"secs":0,"nanos":0},"response_timeout":{"secs":1,"nanos":0}}}})";

// Parsed on each call, so one case's changes never reach another.
Json tcp_config() { return Json::parse(kTcpConfig); }

// Returns the ReadError's message, or "no error" when reading succeeds; any other exception leaves
// the helper and fails the test.
std::string value_error(const Json& v) {
    try {
        json::read_value<ConnectionConfig>(v);
    } catch (const json::ReadError& e) {
        return e.what();
    }
    return "no error";
}

// As value_error, but from text, so messages end with a line and column.
template <class T>
std::string text_error(std::string_view text) {
    try {
        json::read_text<T>(text);
    } catch (const json::ReadError& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(ConnectionConfigValidate, FirstFailingRuleWins) {
    struct Row { std::function<void(ConnectionConfig&)> change; std::optional<std::string> expected; };
    // Row order shows which rule is checked first: an empty address wins over port 0, port 0 over
    // a retry count of 11. A blank but non-empty address passes, a connect timeout of 999999 ns
    // fails while 1000000 ns passes, and the port is ignored for RTU. For TCP no serial field is
    // checked, and ASCII is checked against its own parameters, not rtu's.
    const Row rows[] = {
        {[](auto&) {}, std::nullopt},
        {[](auto& c) { c.address = ""; c.port = 0; }, "TCP address cannot be empty"},
        {[](auto& c) { c.address = " "; }, std::nullopt},
        {[](auto& c) { c.port = 0; }, "TCP port must be greater than 0"},
        {[](auto& c) { c.protocol_params.tcp.connect_timeout = {0, 999999}; }, "TCP connect timeout must be greater than 0"},
        {[](auto& c) { c.protocol_params.tcp.connect_timeout = {0, 1000000}; }, std::nullopt},
        {[](auto& c) { c.protocol_params.rtu.baud_rate = 0; c.protocol_params.ascii.data_bits = 0; }, std::nullopt},
        {[](auto& c) { c.retry_count = 10; }, std::nullopt},
        {[](auto& c) { c.retry_count = 11; }, "Retry count should not exceed 10"},
        {[](auto& c) { c.retry_count = 11; c.port = 0; }, "TCP port must be greater than 0"},
        {[](auto& c) { c.protocol = ModbusProtocol::Rtu; c.port = 0; }, std::nullopt},
        {[](auto& c) { c.protocol = ModbusProtocol::Rtu; c.address = ""; }, "Serial port path cannot be empty"},
        {[](auto& c) { c.protocol = ModbusProtocol::Rtu; c.protocol_params.rtu.baud_rate = 0; }, "Baud rate must be greater than 0"},
        {[](auto& c) { c.protocol = ModbusProtocol::Rtu; c.protocol_params.rtu.data_bits = 4; }, "Data bits must be 5, 6, 7, or 8"},
        {[](auto& c) { c.protocol = ModbusProtocol::Rtu; c.protocol_params.rtu.data_bits = 9; }, "Data bits must be 5, 6, 7, or 8"},
        {[](auto& c) { c.protocol = ModbusProtocol::Rtu; c.protocol_params.rtu.data_bits = 5; }, std::nullopt},
        {[](auto& c) { c.protocol = ModbusProtocol::Rtu; c.protocol_params.rtu.response_timeout = {}; }, "Response timeout must be greater than 0"},
        {[](auto& c) { c.protocol = ModbusProtocol::Ascii; c.protocol_params.rtu.baud_rate = 0; }, std::nullopt},
        {[](auto& c) { c.protocol = ModbusProtocol::Ascii; c.protocol_params.ascii.data_bits = 9; }, "Data bits must be 5, 6, 7, or 8"},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        auto config = json::read_value<ConnectionConfig>(tcp_config());
        rows[i].change(config);
        // validate yields the first failing rule's message, or nullopt when all pass.
        EXPECT_EQ(config.validate(), rows[i].expected) << "row " << i;
    }
}

TEST(ConnectionConfig, ConnectionString) {
    auto c = json::read_value<ConnectionConfig>(tcp_config());
    EXPECT_EQ(c.connection_string(), "10.0.0.5:502");
    c.address = "";
    c.port = 0;
    // An empty address and port 0 still format, as ":0".
    EXPECT_EQ(c.connection_string(), ":0");
    c.protocol = ModbusProtocol::Rtu;
    c.address = "COM3";
    c.protocol_params.rtu.baud_rate = 19200;
    // Serial protocols give "path @ baud baud" from their own parameters: ASCII below shows 9600
    // from the text, not the 19200 just set on rtu.
    EXPECT_EQ(c.connection_string(), "COM3 @ 19200 baud");
    c.protocol = ModbusProtocol::Ascii;
    EXPECT_EQ(c.connection_string(), "COM3 @ 9600 baud");
}

// An absent or null formState is left out on write; an object is kept with its keys sorted at
// every level, so {"b":1,"a":{"z":1,"y":2}} is written as {"a":{"y":2,"z":1},"b":1}.
TEST(ConnectionConfigJson, FormStateKeptSortedOrLeftOut) {
    auto v = tcp_config();
    EXPECT_EQ(json::write(json::read_value<ConnectionConfig>(v)).contains("formState"), false);
    v["formState"] = nullptr;
    EXPECT_EQ(json::write(json::read_value<ConnectionConfig>(v)).contains("formState"), false);
    v["formState"] = Json::object();
    EXPECT_EQ(json::dump_compact(json::write(json::read_value<ConnectionConfig>(v))["formState"]), "{}");
    v["formState"] = Json::parse(R"({"b":1,"a":{"z":1,"y":2}})");
    EXPECT_EQ(json::dump_compact(json::write(json::read_value<ConnectionConfig>(v))["formState"]),
              R"({"a":{"y":2,"z":1},"b":1})");
}

TEST(ConnectionConfigJson, WrittenInDeclarationOrderAndReadBack) {
    auto c = json::read_value<ConnectionConfig>(tcp_config());
    auto text = json::dump_compact(json::write(c));
    // The first 60 characters show fields written in declaration order from id onwards.
    EXPECT_EQ(text.substr(0, 60), R"({"id":"c1","name":"PLC","protocol":"Tcp","address":"10.0.0.5)");
    // Writing what was read back reproduces the same text.
    EXPECT_EQ(json::dump_compact(json::write(json::read_text<ConnectionConfig>(text))), text);
}

TEST(ConnectionConfigJson, ReadFailures) {
    // Builds a positional array of the config's values in key order, then cuts it or pads it with
    // nulls to n elements.
    auto array_of = [](std::size_t n) {
        auto v = tcp_config();
        Json a = Json::array();
        for (auto& [k, x] : v.items()) a.push_back(x);
        while (a.size() > n) a.erase(a.size() - 1);
        while (a.size() < n) a.push_back(nullptr);
        return a;
    };
    // Nine values, or ten with a null last, read; eight are too few for the ten fields and eleven
    // are too many.
    EXPECT_EQ(value_error(array_of(9)), "no error");
    EXPECT_EQ(value_error(array_of(10)), "no error");
    EXPECT_EQ(value_error(array_of(8)), "invalid length 8, expected struct ConnectionConfig with 10 elements");
    EXPECT_EQ(value_error(array_of(11)), "invalid length 11, expected fewer elements in array");

    struct Row { std::function<void(Json&)> change; std::string expected; };
    // Unknown keys are ignored and variant names match by case. A protocol may be the {"Tcp":null}
    // object form, ports must fit u16, and of two missing fields the one declared first is named.
    // Nested errors name no path.
    const Row rows[] = {
        {[](Json& v) { v["comment"] = "x"; }, "no error"},
        {[](Json& v) { v["protocol"] = "tcp"; }, "unknown variant `tcp`, expected one of `Tcp`, `Rtu`, `Ascii`"},
        {[](Json& v) { v["protocol"] = Json{{"Tcp", nullptr}}; }, "no error"},
        {[](Json& v) { v["protocol"] = 1; }, "invalid type: integer `1`, expected string or map"},
        {[](Json& v) { v["addressing_mode"] = "Zero"; }, "unknown variant `Zero`, expected `ZeroBased` or `OneBased`"},
        {[](Json& v) { v["port"] = 65536; }, "invalid value: integer `65536`, expected u16"},
        {[](Json& v) { v["port"] = -1; }, "invalid value: integer `-1`, expected u16"},
        {[](Json& v) { v["port"] = 1.5; }, "invalid type: floating point `1.5`, expected u16"},
        {[](Json& v) { v["port"] = "502"; }, "invalid type: string \"502\", expected u16"},
        {[](Json& v) { v["name"] = nullptr; }, "invalid type: null, expected a string"},
        {[](Json& v) { v.erase("name"); v.erase("id"); }, "missing field `id`"},
        {[](Json& v) { v["protocol_params"].erase("ascii"); }, "missing field `ascii`"},
        {[](Json& v) { v["protocol_params"] = "x"; }, "invalid type: string \"x\", expected struct ProtocolParameters"},
        {[](Json& v) { v["timeout"] = Json{{"secs", 1}}; }, "missing field `nanos`"},
        {[](Json& v) { v["timeout"]["extra"] = 1; }, "unknown field `extra`, expected `secs` or `nanos`"},
        {[](Json& v) { v["timeout"] = Json::array({1}); }, "invalid length 1, expected struct Duration"},
        {[](Json& v) { v["timeout"] = Json::array({1, 2, 3}); }, "invalid length 3, expected fewer elements in array"},
        {[](Json& v) { v["protocol_params"]["tcp"]["keep_alive"] = 1; }, "invalid type: integer `1`, expected a boolean"},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        auto v = tcp_config();
        rows[i].change(v);
        EXPECT_EQ(value_error(v), rows[i].expected) << "row " << i;
    }
    // A string where an object or array is expected.
    EXPECT_EQ(value_error(Json("x")), "invalid type: string \"x\", expected struct ConnectionConfig");
}

// Nanoseconds past one second carry into seconds: 1 s with 2500000000 ns becomes 3 s and 500000000
// ns, and is written back in that form.
TEST(ConnectionConfigJson, DurationCarriesWholeSeconds) {
    auto v = tcp_config();
    v["timeout"] = Json{{"secs", 1}, {"nanos", 2500000000u}};
    auto c = json::read_value<ConnectionConfig>(v);
    EXPECT_EQ(c.timeout, (Duration{3, 500000000}));
    EXPECT_EQ(json::dump_compact(json::write(c)["timeout"]), R"({"secs":3,"nanos":500000000})");
}

TEST(JsonText, FailuresCarryTheirPosition) {
    struct Row { const char* text; const char* expected; };
    const Row rows[] = {
        {R"({"secs":1,"nanos":2,"secs":3})", "duplicate field `secs` at line 1 column 26"},
        {"{\n  \"secs\": 1\n}", "missing field `nanos` at line 3 column 1"},
        {R"({"secs":-1,"nanos":0})", "invalid value: integer `-1`, expected u64 at line 1 column 10"},
        {"[1,2,3]", "trailing characters at line 1 column 6"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"{\"secs\" 1}", "expected `:` at line 1 column 9"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"secs\":1,\"nanos\":2} x", "trailing characters at line 1 column 22"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"{\"secs\":01}", "invalid number at line 1 column 10"},
    };
    for (const auto& row : rows) EXPECT_EQ(text_error<Duration>(row.text), row.expected) << row.text;
}

// An enum written as an object must have exactly one key naming a unit variant. An empty object is
// refused, a bad first key fails before the second is seen, a non-null value is not a unit, and a
// valid second key fails at the end of the first value.
TEST(JsonText, EnumObjectsAreJudgedKeyByKey) {
    struct Row { const char* text; const char* expected; };
    const Row rows[] = {
        {R"({"Tcp":null})", "no error"},
        {R"({})", "expected value at line 1 column 2"},
        {R"({"tcp":null,"Rtu":null})", "unknown variant `tcp`, expected one of `Tcp`, `Rtu`, `Ascii` at line 1 column 6"},
        {R"({"Tcp":1,"Rtu":null})", "invalid type: integer `1`, expected unit at line 1 column 8"},
        {R"({"Tcp":null,"Rtu":null})", "expected value at line 1 column 11"},
    };
    for (const auto& row : rows) EXPECT_EQ(text_error<ModbusProtocol>(row.text), row.expected) << row.text;
}

// Missing trailing fields take defaults on read: address_offset 0, saved_logs [] and
// address_labels {}. An array needs at least 8 of the 12 values, and with two fields absent the
// first declared, port, is named.
TEST(RegisterRecords, MonitoringSessionConfigDefaultsAndLengths) {
    auto c = json::read_value<MonitoringSessionConfig>(Json::parse(
        R"({"session_id":"s","ip":"1.2.3.4","port":502,"device_id":1,"reg_type":"coils","start_address":0,"count":2,"interval_ms":100})"));
    EXPECT_EQ(json::dump_compact(json::write(c)),
              R"({"session_id":"s","ip":"1.2.3.4","port":502,"device_id":1,"reg_type":"coils","start_address":0,"count":2,"interval_ms":100,"address_offset":0,"saved_logs":[],"address_labels":{}})");
    auto arr = Json::parse(R"(["s","1.2.3.4",502,1,"coils",0,2,100])");
    EXPECT_NO_THROW(json::read_value<MonitoringSessionConfig>(arr));
    arr.erase(7);
    try {
        json::read_value<MonitoringSessionConfig>(arr);
        ADD_FAILURE();
    } catch (const json::ReadError& e) {
        EXPECT_STREQ(e.what(), "invalid length 7, expected struct MonitoringSessionConfig with 12 elements");
    }
    try {
        json::read_value<MonitoringSessionConfig>(Json::parse(R"({"session_id":"s","ip":"x","device_id":1,"reg_type":"c","start_address":0,"interval_ms":1})"));
        ADD_FAILURE();
    } catch (const json::ReadError& e) {
        EXPECT_STREQ(e.what(), "missing field `port`");
    }
}

TEST(RegisterRecords, SavedEntryRoundTripAndShapes) {
    // The seventh value, nullopt, is not written out, yet a positional array must still give all
    // seven: six fail, seven read.
    SavedModbusLogEntry entry{1700000000000, "Tx", "00 01", std::nullopt, 1, std::nullopt, std::nullopt};
    auto text = json::dump_compact(json::write(entry));
    EXPECT_EQ(text, R"({"timestamp":1700000000000,"direction":"Tx","hex_string":"00 01","function_code":null,"device_id":1,"error":null})");
    EXPECT_EQ(json::read_text<SavedModbusLogEntry>(text), entry);
    EXPECT_THROW(json::read_value<SavedModbusLogEntry>(Json::parse(R"([0,"Tx","",null,1,null])")), json::ReadError);
    EXPECT_NO_THROW(json::read_value<SavedModbusLogEntry>(Json::parse(R"([0,"Tx","",null,1,null,null])")));
    // A negative timestamp fails the read, and one bad element in a list fails the whole list.
    EXPECT_THROW(json::read_value<SavedModbusLogEntry>(Json::parse(R"({"timestamp":-1,"direction":"Tx","hex_string":"","device_id":1})")), json::ReadError);
    EXPECT_THROW(json::read_value<std::vector<SavedModbusLogEntry>>(Json::parse(
                     R"([{"timestamp":0,"direction":"Tx","hex_string":"","device_id":1},{"timestamp":0}])")),
                 json::ReadError);
    SessionData data{"holding_registers", 0, 1, {65535}, std::nullopt};
    EXPECT_EQ(json::read_value<SessionData>(json::write(data)), data);
    // 65536 does not fit a register value.
    EXPECT_THROW(json::read_value<SessionData>(Json::parse(R"({"register_type":"c","start_address":0,"count":1,"values":[65536]})")), json::ReadError);
}

// Variant names match by case, and a timestamp needs both secs_since_epoch and nanos_since_epoch.
TEST(RegisterRecords, EnumsAndTimestamps) {
    EXPECT_EQ(json::read_value<DataFormat>(Json("Float32")), DataFormat::Float32);
    try {
        json::read_value<DataFormat>(Json("int16"));
        ADD_FAILURE();
    } catch (const json::ReadError& e) {
        EXPECT_STREQ(e.what(), "unknown variant `int16`, expected one of `Int16`, `UInt16`, `Int32`, `UInt32`, `Float32`, `Float64`, `Hex`, `Binary`, `Ascii`");
    }
    auto rv = Json::parse(R"({"address":1,"raw_value":2,"formatted_value":"2","format":"UInt16","timestamp":{"secs_since_epoch":1}, "quality":"Good"})");
    try {
        json::read_value<RegisterValue>(rv);
        ADD_FAILURE();
    } catch (const json::ReadError& e) {
        EXPECT_STREQ(e.what(), "missing field `nanos_since_epoch`");
    }
    rv["timestamp"]["nanos_since_epoch"] = 5;
    EXPECT_EQ(json::dump_compact(json::write(json::read_value<RegisterValue>(rv))),
              R"({"address":1,"raw_value":2,"formatted_value":"2","format":"UInt16","timestamp":{"secs_since_epoch":1,"nanos_since_epoch":5},"quality":"Good"})");
}

TEST(JsonText, WrittenTextOfNumbersStringsAndLayout) {
    struct Row { Json value; const char* compact; };
    const Row rows[] = {
        {Json(1e300), "1e300"},
        {Json(1e-7), "1e-7"},
        {Json(10.0), "10.0"},
        {Json(0.1), "0.1"},
        {Json(-0.0), "-0.0"},
        {Json(1e16), "1e16"},
        {Json(std::nan("")), "null"},
        {Json(-5), "-5"},
        {Json("a\"b\\c\n\x01\xC3\xA9\xFF"), "\"a\\\"b\\\\c\\n\\u0001\xC3\xA9\xEF\xBF\xBD\""},
        {Json::parse(R"({"b":[1,{}],"a":[]})"), R"({"b":[1,{}],"a":[]})"},
    };
    for (const auto& row : rows) EXPECT_EQ(json::dump_compact(row.value), row.compact);
    // Pretty output indents by two spaces, keeps empty containers as {} and [] on one line, and
    // has no final line end.
    EXPECT_EQ(json::dump_pretty(Json::parse(R"({"b":[1,{}],"a":[],"c":{"d":null}})")),
              "{\n  \"b\": [\n    1,\n    {}\n  ],\n  \"a\": [],\n  \"c\": {\n    \"d\": null\n  }\n}");
    std::string streamed;
    auto doc = Json::parse(R"({"x":[1.5,2,"y"]})");
    // The callback form hands out the text in chunks whose concatenation equals the string form.
    json::dump_pretty(doc, [&](std::string_view chunk) { streamed += chunk; });
    EXPECT_EQ(streamed, json::dump_pretty(doc));
}
