/*
 * Drives the connection, read and write commands through the command table, much as the app calls
 * them. Each call looks up a handler by name, runs it against an AppState holding a
 * ConnectionService, and turns the Answer into one text, so expected answers compare as plain
 * strings. A FakeDevice on a loopback port keeps the frames it receives, so tests check both the
 * answer and how many requests went out and what they held. A libmodbus server checks the same
 * commands against a separate Modbus implementation. A test-host process runs them end to end,
 * where each answer is wrapped as {"ok":…} or {"error":…}.
 */
#include "app/commands.hpp"
#include "connection_service/connection_service.hpp"
#include "support/fake_device.hpp"
#include "support/libmodbus_server.hpp"
#include "support/testhost_process.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pellorin;
using namespace pellorin::app;
using pellorin::testing::Fault;
using pellorin::testing::FakeDevice;
using pellorin::testing::LibmodbusServer;
using pellorin::testing::TesthostProcess;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The config that create_connection and test_connection take under "config": loopback, the given
// port, and 2000 ms for each of connect, read and write. An empty id leaves the id to the service,
// as the 38-character answers in TwinsAnswerAlike show.
Json config_json(std::uint16_t port, const std::string& id) {
    ConnectionConfig config;
    config.id = id;
    config.name = "device";
    config.address = "127.0.0.1";
    config.port = port;
    config.protocol_params.tcp.connect_timeout = json::Duration::from_millis(2000);
    config.protocol_params.tcp.read_timeout = json::Duration::from_millis(2000);
    config.protocol_params.tcp.write_timeout = json::Duration::from_millis(2000);
    return json::write(config);
}

// Replaces every PORT in a JSON text with the device's port.
Json with_port(std::string text, std::uint16_t port) {
    // The search starts again from the beginning after each replacement. The port's digits never
    // spell PORT, so the loop ends. For example, `"port":PORT` with port 5020 becomes
    // `"port":5020`, which parses as a number; the positional array form is handled the same way.
    for (auto at = text.find("PORT"); at != std::string::npos; at = text.find("PORT"))
        text.replace(at, 4, std::to_string(port));
    return Json::parse(text);
}

// An answer as one text: the compact JSON result, or the error text itself.
std::string text_of(const Answer& answer) {
    // A string result is dumped with its quotes, while an error comes back bare. So a leading
    // quote marks a success, which WritesSendOneFrameAndCountIt relies on.
    return answer.ok ? json::dump_compact(answer.value) : answer.value.get<std::string>();
}

// Holds its own AppState with only a connection service and a fresh table, so every test object
// starts with an empty pool.
class Commands {
public:
    Commands() { state.connection_service = std::make_shared<RwLocked<ConnectionService>>(); }

    std::string call(const std::string& name, const Json& args = Json::object()) {
        // Runs the handler directly and returns its result, with no dispatcher or worker in
        // between.
        return text_of(run_handler(*table.find(name), name, args, state));
    }
    template <class F>
    decltype(auto) service(F&& f) {
        return state.connection_service->read(std::forward<F>(f));
    }

    AppState state;
    CommandTable table = build_command_table();
};

class ConnectionCommands : public ::testing::Test, public Commands {
protected:
    FakeDevice device;
};

// The temporary device is gone by the time the port is used, so a connection there is refused.
std::uint16_t closed_port() { return FakeDevice().port(); }

}  // namespace

// The fault with exception code 2 (Illegal Data Address in Modbus) is what the device-9 row
// expects back. The other rows read the values set here.
TEST_F(ConnectionCommands, ReadRegisterAnswersAndRefusals) {
    device.set_holding_registers(1, 0, {10, 65535});
    device.set_input_registers(4, 5, {0x1234});
    device.set_coils(1, 0, {true, false, true});
    device.set_discrete_inputs(1, 0, {false, true});
    device.set_fault(Fault{.exception_code = 2}, 9, 3);

    struct Row {
        const char* req;
        const char* answer;
        std::size_t requests;  // frames on the wire
    };
    // Covers both argument forms, an object and a positional array. Registers read as unsigned, so
    // 65535 shows as "0xFFFF". Coils and discrete inputs answer 1/0 with null hex_values. Count 0,
    // count 261 and the miscased "Coils" are refused with no frame sent. The device exception
    // costs one frame. A missing field is refused while the arguments are parsed.
    const Row rows[] = {
        {R"({"ip":"127.0.0.1","port":PORT,"device_id":1,"reg_type":"holding_registers","start_address":0,"count":2})",
         R"({"values":[10,65535],"hex_values":["0x000A","0xFFFF"],"message":"Read 2 holding registers from device 1"})", 1},
        {R"({"ip":"127.0.0.1","port":PORT,"device_id":4,"reg_type":"input_registers","start_address":5,"count":1,"interval_ms":500})",
         R"({"values":[4660],"hex_values":["0x1234"],"message":"Read 1 input registers from device 4"})", 1},
        {R"({"ip":"127.0.0.1","port":PORT,"device_id":1,"reg_type":"coils","start_address":0,"count":3})",
         R"({"values":[1,0,1],"hex_values":null,"message":"Read 3 coils from device 1"})", 1},
        {R"(["127.0.0.1",PORT,1,"discrete_inputs",0,2])",
         R"({"values":[0,1],"hex_values":null,"message":"Read 2 discrete inputs from device 1"})", 1},
        {R"({"ip":"127.0.0.1","port":PORT,"device_id":1,"reg_type":"holding_registers","start_address":0,"count":0})",
         "Modbus read error: invalid data: RecvBufferEmpty", 0},
        {R"({"ip":"127.0.0.1","port":PORT,"device_id":1,"reg_type":"coils","start_address":0,"count":261})",
         "Modbus read error: invalid data: UnexpectedReplySize", 0},
        {R"({"ip":"127.0.0.1","port":PORT,"device_id":1,"reg_type":"Coils","start_address":0,"count":1})",
         "Invalid register type", 0},
        {R"({"ip":"127.0.0.1","port":PORT,"device_id":9,"reg_type":"holding_registers","start_address":500,"count":1})",
         "Modbus read error: modbus exception: IllegalDataAddress", 1},
        {R"({"ip":"127.0.0.1","port":PORT,"device_id":1,"reg_type":"coils","start_address":0})",
         "invalid args `req` for command `read_register`: missing field `count`", 0},
    };
    for (const auto& row : rows) {
        device.clear_requests();
        // The request travels under the "req" argument, and the frame count is taken per row after
        // clearing.
        EXPECT_EQ(call("read_register", Json{{"req", with_port(row.req, device.port())}}), row.answer) << row.req;
        EXPECT_EQ(device.request_count(), row.requests) << row.req;
    }
    // This request also carries the invalid type "Coils", yet the answer is the connection error.
    // So the connection is tried before the register type is checked.
    const Json unreachable = with_port(
        R"({"ip":"127.0.0.1","port":PORT,"device_id":1,"reg_type":"Coils","start_address":0,"count":1})", closed_port());
    EXPECT_EQ(call("read_register", Json{{"req", unreachable}}),
              "Failed to connect to Modbus device: Connection refused (os error 111)");
}

// The device never answers. Only the prefix and the word "timeout" are checked, since the rest is
// the system's text.
TEST_F(ConnectionCommands, ReadRegisterGivesUpOnASilentDevice) {
    device.set_fault(Fault{.silent = true});
    const auto answer = call("read_register", Json{{"req", with_port(R"({"ip":"127.0.0.1","port":PORT,"device_id":1,
        "reg_type":"holding_registers","start_address":0,"count":1})", device.port())}});
    EXPECT_EQ(answer.rfind("Modbus read error: I/O error: ", 0), 0u) << answer;
    EXPECT_NE(answer.find("timeout"), std::string::npos) << answer;
}

// The fault is what the slave-1 write_register row runs into. The other slave-1 writes still
// succeed.
TEST_F(ConnectionCommands, WritesSendOneFrameAndCountIt) {
    ASSERT_EQ(call("create_connection", Json{{"config", config_json(device.port(), "plc")}}), R"("plc")");
    device.set_fault(Fault{.exception_code = 2}, 1, 6);

    struct Row {
        const char* command;
        Json args;
        std::string answer;
        std::optional<Bytes> pdu;    // the request sent, when one is
        std::optional<bool> counted;  // success flag counted in the statistics
    };
    auto words = [](std::size_t n) { return Json(std::vector<std::uint16_t>(n, 1)); };
    auto states = [](std::size_t n) { return Json(std::vector<bool>(n, true)); };
    // pdu is the Modbus PDU after the 7-byte MBAP header. A coil ON is written as 0xFF00 and OFF
    // as 0x0000. The coils true,false,true,true pack least significant bit first into one byte,
    // 0b1101 = 0x0D. The rows mark the size limits that pass and fail: 123 against 124 registers,
    // and 1976 against 1977 coils. counted is empty for refusals that never reach the pooled
    // connection, such as an unknown id or a slaveId above 255.
    const std::vector<Row> rows = {
        {"write_coil", {{"connectionId", "plc"}, {"slaveId", 1}, {"address", 10}, {"value", true}},
         R"("Successfully wrote coil 10 to ON on slave 1")", Bytes{0x05, 0x00, 0x0A, 0xFF, 0x00}, true},
        {"write_coil", {{"connectionId", "plc"}, {"slaveId", 3}, {"address", 10}, {"value", false}},
         R"("Successfully wrote coil 10 to OFF on slave 3")", Bytes{0x05, 0x00, 0x0A, 0x00, 0x00}, true},
        {"write_register", {{"connectionId", "plc"}, {"slaveId", 7}, {"address", 4}, {"value", 513}},
         R"("Successfully wrote value 513 to register 4 on slave 7")", Bytes{0x06, 0x00, 0x04, 0x02, 0x01}, true},
        {"write_multiple_coils", {{"connectionId", "plc"}, {"slaveId", 1}, {"startAddress", 20}, {"values", {true, false, true, true}}},
         R"("Successfully wrote 4 coils starting at address 20 on slave 1")",
         Bytes{0x0F, 0x00, 0x14, 0x00, 0x04, 0x01, 0x0D}, true},
        {"write_multiple_registers", {{"connectionId", "plc"}, {"slaveId", 2}, {"startAddress", 100}, {"values", {1, 0xABCD}}},
         R"("Successfully wrote 2 values starting at register 100 on slave 2")",
         Bytes{0x10, 0x00, 0x64, 0x00, 0x02, 0x04, 0x00, 0x01, 0xAB, 0xCD}, true},
        {"write_multiple_registers", {{"connectionId", "plc"}, {"slaveId", 1}, {"startAddress", 0}, {"values", words(123)}},
         R"("Successfully wrote 123 values starting at register 0 on slave 1")", std::nullopt, true},
        {"write_multiple_registers", {{"connectionId", "plc"}, {"slaveId", 1}, {"startAddress", 0}, {"values", words(124)}},
         R"(Failed to write registers: invalid data: SendBufferTooBig)", std::nullopt, false},
        {"write_multiple_coils", {{"connectionId", "plc"}, {"slaveId", 1}, {"startAddress", 100}, {"values", states(1976)}},
         R"("Successfully wrote 1976 coils starting at address 100 on slave 1")", std::nullopt, true},
        {"write_multiple_coils", {{"connectionId", "plc"}, {"slaveId", 5}, {"startAddress", 0}, {"values", states(1977)}},
         R"(Failed to write coils: invalid data: SendBufferTooBig)", std::nullopt, false},
        {"write_register", {{"connectionId", "plc"}, {"slaveId", 1}, {"address", 4}, {"value", 1}},
         R"(Failed to write register: modbus exception: IllegalDataAddress)", Bytes{0x06, 0x00, 0x04, 0x00, 0x01}, false},
        {"write_coil", {{"connectionId", "nope"}, {"slaveId", 1}, {"address", 1}, {"value", true}},
         R"(Connection error for device 'nope': Connection not found in pool)", std::nullopt, std::nullopt},
        {"write_coil", {{"connectionId", "plc"}, {"slaveId", 300}, {"address", 1}, {"value", true}},
         "invalid args `slaveId` for command `write_coil`: invalid value: integer `300`, expected u8", std::nullopt, std::nullopt},
    };

    ConnectionStats expected;
    for (const auto& row : rows) {
        const std::string label = std::string(row.command) + " " + row.args.dump().substr(0, 80);
        device.clear_requests();
        EXPECT_EQ(call(row.command, row.args), row.answer) << label;
        // Successes are quoted JSON strings and failures are bare text, so the first character
        // tells them apart.
        const bool sent = row.answer.front() == '"';  // a success went out
        const auto requests = device.requests();
        const bool exception_row = row.answer.find("exception") != std::string::npos;
        // Successes and device exceptions each send exactly one frame. Size refusals send none.
        ASSERT_EQ(requests.size(), sent || exception_row ? 1u : 0u) << label;
        if (row.pdu) {
            // Skips the 7-byte MBAP header (transaction, protocol, length, unit id) and compares
            // only the PDU.
            EXPECT_EQ(Bytes(requests[0].frame.begin() + 7, requests[0].frame.end()), *row.pdu) << label;
        }
        if (!row.counted) continue;
        // The expected statistics are built with the same record call, so totals and health follow
        // its own rules. The time is 0 because it is never compared.
        expected.record(*row.counted, ResponseTime(0));
        // The unit id stays set on the pooled transport for the next user.
        const std::uint8_t slave = row.args["slaveId"];
        // The oversize rows sent no frame, so there is no unit id on the wire to check.
        if (!requests.empty()) {
            EXPECT_EQ(requests[0].unit_id, slave) << label;
        }
        // Even after a failed or oversize write, the pooled transport keeps the slave of the
        // latest counted row.
        auto transport = service([](ConnectionService& s) { return s.get_connection("plc"); });
        EXPECT_EQ(transport->use([](modbus::Transport& t) { return t.unit_id(); }), slave) << label;
    }
    const auto stats = service([](ConnectionService& s) { return s.get_connection_stats("plc"); });
    EXPECT_EQ(stats.total_requests, expected.total_requests);
    EXPECT_EQ(stats.failed_requests, expected.failed_requests);
    EXPECT_EQ(stats.health, expected.health);
    // Coils 20..23 hold the pattern from the four-coil write. The later writes start at 100, or
    // were never sent.
    EXPECT_EQ(device.coils(1, 20, 4), (std::vector<bool>{true, false, true, true}));
}

// Each plain command and its enhanced twin get the same arguments and must answer alike. The rows
// run in order, so state builds up. After two creates of "plc", the list shows it once. A closed
// port makes test_connection answer false, not an error.
TEST_F(ConnectionCommands, TwinsAnswerAlike) {
    const Json plc = Json{{"config", config_json(device.port(), "plc")}};
    const Json unknown = Json{{"connectionId", "x"}};
    const Json pooled = Json{{"connectionId", "plc"}};
    struct Twin {
        const char* plain;
        const char* enhanced;
        Json args;
        std::string answer;
    };
    const Twin twins[] = {
        {"list_connections", "list_enhanced_connections", Json::object(), "[]"},
        {"create_connection", "create_enhanced_connection", plc, R"("plc")"},
        {"test_connection", "test_enhanced_connection", plc, "true"},
        {"get_connection_status", "get_enhanced_connection_stats", pooled,
         R"({"total_requests":0,"successful_requests":0,"failed_requests":0,"average_response_time_ms":0,"health":"Healthy"})"},
        {"get_connection_health", "get_enhanced_connection_health", pooled, R"("Healthy")"},
        {"list_connections", "list_enhanced_connections", Json::object(), R"(["plc"])"},
        {"get_connection_status", "get_enhanced_connection_stats", unknown, "Connection error for device 'x': Connection not found"},
        {"get_connection_health", "get_enhanced_connection_health", unknown, "Connection error for device 'x': Connection not found"},
        {"test_connection", "test_enhanced_connection", Json{{"config", config_json(closed_port(), "")}}, "false"},
    };
    for (const auto& twin : twins) {
        EXPECT_EQ(call(twin.plain, twin.args), twin.answer) << twin.plain;
        EXPECT_EQ(call(twin.enhanced, twin.args), twin.answer) << twin.enhanced;
    }

    // The two disconnects differ in wording. A second disconnect fails because the first took the
    // id out of the pool.
    EXPECT_EQ(call("disconnect_connection", pooled), R"("Connection plc disconnected successfully")");
    EXPECT_EQ(call("disconnect_connection", pooled), "Connection error for device 'plc': Connection not found");
    call("create_enhanced_connection", plc);
    EXPECT_EQ(call("disconnect_enhanced_connection", pooled), R"("Connection plc disconnected")");
    EXPECT_EQ(call("disconnect_enhanced_connection", pooled), "Connection error for device 'plc': Connection not found");

    // Settings under another key create nothing.
    EXPECT_EQ(call("create_enhanced_connection", Json{{"settings", config_json(device.port(), "plc")}}),
              "invalid args `config` for command `create_enhanced_connection`: "
              "command create_enhanced_connection missing required key config");
    // An empty id yields a new generated id on each create: 38 characters including quotes, and
    // different each time. The list holds two of them, so its length is 2*38 plus the brackets and
    // the comma, 79.
    const Json fresh = Json{{"config", config_json(device.port(), "")}};
    const auto first = call("create_connection", fresh), second = call("create_enhanced_connection", fresh);
    EXPECT_EQ(first.size(), 38u);
    EXPECT_NE(first, second);
    EXPECT_EQ(call("list_connections").size(), 2 * 38 + 3u);
}

// Uses Commands without a fixture, against a server that is not the FakeDevice.
TEST(ConnectionCommandsLibmodbus, ReadsAndWritesAnIndependentServer) {
    LibmodbusServer server;
    Commands commands;
    server.set_holding_registers(0, {10, 65535});
    server.set_coils(0, {true, false, true});
    auto read = [&](const char* type, int count) {
        return commands.call("read_register", Json{{"req", {{"ip", "127.0.0.1"}, {"port", server.port()}, {"device_id", 1},
                                                            {"reg_type", type}, {"start_address", 0}, {"count", count}}}});
    };
    EXPECT_EQ(read("holding_registers", 2),
              R"({"values":[10,65535],"hex_values":["0x000A","0xFFFF"],"message":"Read 2 holding registers from device 1"})");
    EXPECT_EQ(read("coils", 3), R"({"values":[1,0,1],"hex_values":null,"message":"Read 3 coils from device 1"})");

    const Json config = Json{{"config", config_json(server.port(), "lm")}};
    EXPECT_EQ(commands.call("test_enhanced_connection", config), "true");
    ASSERT_EQ(commands.call("create_enhanced_connection", config), R"("lm")");
    auto write = [&](const char* command, Json args) {
        args["connectionId"] = "lm";
        args["slaveId"] = 1;
        return commands.call(command, args);
    };
    // The nine coils span two packed bytes. Then the single write at address 11 turns the second
    // value from false to true, which gives the read-back pattern below.
    EXPECT_EQ(write("write_multiple_coils", {{"startAddress", 10}, {"values", {true, false, true, true, false, false, false, false, true}}}),
              R"("Successfully wrote 9 coils starting at address 10 on slave 1")");
    EXPECT_EQ(write("write_coil", {{"address", 11}, {"value", true}}), R"("Successfully wrote coil 11 to ON on slave 1")");
    EXPECT_EQ(write("write_multiple_registers", {{"startAddress", 20}, {"values", {1, 0xABCD}}}),
              R"("Successfully wrote 2 values starting at register 20 on slave 1")");
    EXPECT_EQ(write("write_register", {{"address", 22}, {"value", 7}}),
              R"("Successfully wrote value 7 to register 22 on slave 1")");
    EXPECT_EQ(server.coils(10, 9), (std::vector<bool>{true, true, true, true, false, false, false, false, true}));
    // Registers 20 and 21 come from the multi-register write, and 22 from the single write.
    EXPECT_EQ(server.holding_registers(20, 3), (std::vector<std::uint16_t>{1, 0xABCD, 7}));
    EXPECT_EQ(commands.call("get_enhanced_connection_health", Json{{"connectionId", "lm"}}), R"("Healthy")");
}

// The read of three registers finds the 5 written at address 2. After the disconnect the list is
// empty, and the plain health command reports the missing id inside "error".
TEST(ConnectionCommandsEndToEnd, ThroughTheTestHost) {
    FakeDevice device;
    device.set_holding_registers(1, 0, {10, 65535});
    TesthostProcess host;
    auto invoke = [&](const std::string& command, const Json& args) { return host.invoke(command, args.dump()).body.dump(); };

    EXPECT_EQ(invoke("create_enhanced_connection", Json{{"config", config_json(device.port(), "plc")}}), R"({"ok":"plc"})");
    EXPECT_EQ(invoke("write_register", Json{{"connectionId", "plc"}, {"slaveId", 1}, {"address", 2}, {"value", 5}}),
              R"({"ok":"Successfully wrote value 5 to register 2 on slave 1"})");
    const auto stats = host.invoke("get_enhanced_connection_stats", R"({"connectionId":"plc"})").body["ok"];
    EXPECT_EQ(stats["total_requests"], 1);
    EXPECT_EQ(stats["health"], "Healthy");
    EXPECT_EQ(invoke("read_register", Json{{"req", {{"ip", "127.0.0.1"}, {"port", device.port()}, {"device_id", 1},
                                                    {"reg_type", "holding_registers"}, {"start_address", 0}, {"count", 3}}}}),
              R"({"ok":{"values":[10,65535,5],"hex_values":["0x000A","0xFFFF","0x0005"],"message":"Read 3 holding registers from device 1"}})");
    EXPECT_EQ(invoke("disconnect_enhanced_connection", Json{{"connectionId", "plc"}}), R"({"ok":"Connection plc disconnected"})");
    EXPECT_EQ(invoke("list_enhanced_connections", Json::object()), R"({"ok":[]})");
    EXPECT_EQ(invoke("get_connection_health", Json{{"connectionId", "plc"}}),
              R"({"error":"Connection error for device 'plc': Connection not found"})");
}
