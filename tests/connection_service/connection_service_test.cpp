/*
 * Exercises ConnectionService against an in-process fake Modbus TCP device. It covers id choice
 * and replacement, failed creations that leave the pool as it was, the limit of fifty entries
 * (including under concurrent creation), not-found errors, handles that outlive their entry,
 * reachability probing, transport reopening, and the health grade and moving average kept by
 * ConnectionStats. Fixture tests each get a fresh FakeDevice and service. The helpers build TCP
 * configs aimed at the device's port and turn thrown exceptions into their message text, so each
 * expectation compares a whole error string.
 */
#include "connection_service/connection_service.hpp"
#include "models/errors.hpp"
#include "support/fake_device.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace pellorin;
using pellorin::testing::Fault;
using pellorin::testing::FakeDevice;
using namespace std::chrono_literals;

namespace {

// An empty id leaves the choice of id to create_connection, which the first test expects to be a
// 36-character UUID. Connect and write timeouts stay at 2000 ms. Only the read timeout varies:
// later tests shorten it to 150 or 300 ms so a silent or late device fails quickly.
ConnectionConfig tcp_config(std::uint16_t port, std::string id = "", std::chrono::milliseconds read_timeout = 2000ms) {
    ConnectionConfig config;
    config.id = std::move(id);
    config.name = "device";
    config.address = "127.0.0.1";
    config.port = port;
    config.protocol_params.tcp.connect_timeout = json::Duration::from_millis(2000);
    config.protocol_params.tcp.read_timeout = json::Duration::from_millis(static_cast<std::uint64_t>(read_timeout.count()));
    config.protocol_params.tcp.write_timeout = json::Duration::from_millis(2000);
    return config;
}

// A port on which nothing listens: bound once by a device that is gone again.
std::uint16_t closed_port() {
    // The temporary FakeDevice is destroyed at the end of this full expression, so nothing listens
    // on the returned port by the time a caller connects, and the tests expect "Connection
    // refused" there.
    return FakeDevice().port();
}

// Returns the what() text of any std::exception, or the literal "no error" when nothing is thrown.
// This lets a test tell a missing throw apart from a wrong message. Exceptions not derived from
// std::exception pass through.
std::string error_text(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// Compact JSON fixes both the key order and the millisecond form of the average, so a whole stats
// record can be compared as one string.
std::string stats_json(ConnectionService& service, const std::string& id) {
    return json::dump_compact(json::write(service.get_connection_stats(id)));
}

// Reads holding registers 0 and 1 through use(), the same path that later tests show reopening a
// transport broken by an earlier failed exchange.
std::vector<std::uint16_t> read_two(PooledTransport& transport) {
    return transport.use([](modbus::Transport& t) { return t.read_holding_registers(0, 2); });
}

// device is declared before service, so the service and the transports it holds are destroyed
// first, while the device they connect to still exists.
class ConnectionServiceTest : public ::testing::Test {
protected:
    FakeDevice device;
    ConnectionService service;
};

}  // namespace

TEST_F(ConnectionServiceTest, ChoosesIdsAndReplacesByIdWithFreshStatistics) {
    const auto first = service.create_connection(tcp_config(device.port()));
    const auto second = service.create_connection(tcp_config(device.port()));
    // 36 characters is the hyphenated 8-4-4-4-12 form, and index 14 is the first digit of the
    // third group.
    EXPECT_EQ(first.size(), 36u);
    EXPECT_EQ(first[14], '4');  // version 4
    EXPECT_NE(first, second);

    EXPECT_EQ(service.create_connection(tcp_config(device.port(), "plc")), "plc");
    EXPECT_EQ(stats_json(service, "plc"),
              R"({"total_requests":0,"successful_requests":0,"failed_requests":0,"average_response_time_ms":0,"health":"Healthy"})");
    // One recorded failure makes the entry's stats non-zero, so the checks below can see that
    // replacing the entry resets them.
    service.update_connection_stats("plc", false, 5ms);
    auto old_handle = service.get_connection("plc");

    // Reusing an id replaces the entry instead of adding one. The list then holds three ids (two
    // UUIDs and "plc"), total_requests is back to 0, and get_connection hands out a different
    // handle.
    EXPECT_EQ(service.create_connection(tcp_config(device.port(), "plc")), "plc");
    EXPECT_EQ(service.list_connections().size(), 3u);
    EXPECT_EQ(service.get_connection_stats("plc").total_requests, 0u);
    EXPECT_NE(service.get_connection("plc"), old_handle);
    // The replaced transport still serves whoever holds it.
    device.set_holding_registers(1, 0, {7, 8});
    EXPECT_EQ(read_two(*old_handle), (std::vector<std::uint16_t>{7, 8}));
}

TEST_F(ConnectionServiceTest, FailedCreationsChangeNothing) {
    service.create_connection(tcp_config(device.port(), "plc"));
    service.update_connection_stats("plc", true, 1ms);
    const auto port = closed_port();

    // A refused connection fails the create before anything is stored. The message names the
    // requested id, and the earlier "plc" entry keeps its one recorded request.
    EXPECT_EQ(error_text([&] { service.create_connection(tcp_config(port, "plc")); }),
              "Connection error for device 'plc': Failed to create TCP transport: Connection refused (os error 111)");
    EXPECT_EQ(service.get_connection_stats("plc").total_requests, 1u);  // the earlier entry stays

    // The UUID chosen for an empty id is not the device in the error.
    EXPECT_EQ(error_text([&] { service.create_connection(tcp_config(port)); }),
              "Connection error for device '': Failed to create TCP transport: Connection refused (os error 111)");

    // This config's TCP fields are valid, so the refusal below comes from the protocol alone. For
    // the same config, test_connection returns false instead of throwing. Afterwards only "plc" is
    // listed, so none of the failed attempts left an entry.
    auto rtu = tcp_config(device.port(), "serial");
    rtu.protocol = ModbusProtocol::Rtu;
    rtu.address = "/dev/ttyUSB0";
    rtu.protocol_params.rtu.baud_rate = 9600;
    rtu.protocol_params.rtu.data_bits = 8;
    rtu.protocol_params.rtu.response_timeout = json::Duration::from_millis(100);
    EXPECT_EQ(error_text([&] { service.create_connection(rtu); }),
              "Configuration error in field 'protocol': RTU and ASCII protocols are not yet implemented (Provided: 'Rtu')");
    EXPECT_FALSE(service.test_connection(rtu));
    EXPECT_EQ(service.list_connections(), std::vector<std::string>{"plc"});
}

TEST_F(ConnectionServiceTest, PoolHoldsAtMostFifty) {
    for (int i = 0; i < 50; ++i) service.create_connection(tcp_config(device.port(), "c" + std::to_string(i)));
    const std::string limit = "System error in ConnectionService: Maximum number of connections (50) reached";
    // At the limit both a new id and an existing one are refused, so replacing "c0" gets no
    // exemption even though it would not grow the pool.
    EXPECT_EQ(error_text([&] { service.create_connection(tcp_config(device.port(), "new")); }), limit);
    EXPECT_EQ(error_text([&] { service.create_connection(tcp_config(device.port(), "c0")); }), limit);

    // Validation comes first, even with a full pool.
    auto invalid = tcp_config(device.port(), "bad");
    invalid.address.clear();
    const std::string invalid_text = "Configuration error in field 'connection_config': TCP address cannot be empty";
    EXPECT_EQ(error_text([&] { service.create_connection(invalid); }), invalid_text);
    // For an invalid config, test_connection throws the validation error rather than returning
    // false as it does for an unreachable device.
    EXPECT_EQ(error_text([&] { service.test_connection(invalid); }), invalid_text);

    // Freeing one slot lets exactly one new id in, which brings the count back to 50.
    service.disconnect("c7");
    EXPECT_EQ(service.create_connection(tcp_config(device.port(), "new")), "new");
    EXPECT_EQ(service.list_connections().size(), 50u);
}

// Starting at 45 leaves five free slots. The barrier releases all sixteen threads together, and
// the test expects exactly five to succeed and eleven to be refused, so concurrent creates never
// push the pool past 50.
TEST_F(ConnectionServiceTest, ConcurrentCreationsStopAtTheLimit) {
    for (int i = 0; i < 45; ++i) service.create_connection(tcp_config(device.port(), "c" + std::to_string(i)));
    constexpr int racers = 16;
    std::barrier start(racers);
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < racers; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            try {
                service.create_connection(tcp_config(device.port(), "r" + std::to_string(i)));
            } catch (const DrellisError&) {
                // Only the library's error type is counted. Any other exception escaping a
                // std::thread function calls std::terminate.
                ++refused;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(service.list_connections().size(), 50u);
    EXPECT_EQ(refused, racers - 5);
}

// Every id-taking method except get_connection reports the same "Connection not found" text.
// get_connection adds "in pool".
TEST_F(ConnectionServiceTest, UnknownIdsAreNamedInTheirErrors) {
    EXPECT_TRUE(service.list_connections().empty());
    const std::string not_found = "Connection error for device 'x': Connection not found";
    EXPECT_EQ(error_text([&] { service.disconnect("x"); }), not_found);
    EXPECT_EQ(error_text([&] { service.get_connection_stats("x"); }), not_found);
    EXPECT_EQ(error_text([&] { service.get_connection_health("x"); }), not_found);
    EXPECT_EQ(error_text([&] { service.update_connection_stats("x", true, 1ms); }), not_found);
    EXPECT_EQ(error_text([&] { service.update_connection_health("x", ConnectionHealth::Healthy); }), not_found);
    EXPECT_EQ(error_text([&] { service.get_connection("x"); }), "Connection error for device 'x': Connection not found in pool");

    // Ids are exact: no case folding.
    service.create_connection(tcp_config(device.port(), "Plc"));
    EXPECT_EQ(error_text([&] { service.disconnect("plc"); }), "Connection error for device 'plc': Connection not found");
}

// Disconnect removes the id at once, so a second disconnect fails, yet the handle taken before it
// still reads the device's registers.
TEST_F(ConnectionServiceTest, HandleOutlivesDisconnect) {
    device.set_holding_registers(1, 0, {1, 2});
    service.create_connection(tcp_config(device.port(), "plc"));
    auto handle = service.get_connection("plc");
    service.disconnect("plc");
    EXPECT_EQ(error_text([&] { service.disconnect("plc"); }), "Connection error for device 'plc': Connection not found");
    EXPECT_EQ(read_two(*handle), (std::vector<std::uint16_t>{1, 2}));
}

TEST(ConnectionTest, ReachableMeansAnAnswerAnExceptionOrATimeout) {
    struct Row {
        const char* name;
        Fault fault;
        bool reachable;
    };
    // Each row uses a fresh device with one fault and a 300 ms read timeout. A normal reply, an
    // exception reply, or silence until the timeout counts as reachable. A dropped connection or a
    // reply with a mismatched transaction id does not.
    const Row rows[] = {
        {"answers", Fault{}, true},
        {"exception reply", Fault{.exception_code = 2}, true},
        {"silent", Fault{.silent = true}, true},
        {"drops the connection", Fault{.drop_connection = true}, false},
        {"wrong transaction id", Fault{.wrong_transaction_id = true}, false},
    };
    ConnectionService service;
    for (const auto& row : rows) {
        FakeDevice device;
        device.set_fault(row.fault);
        EXPECT_EQ(service.test_connection(tcp_config(device.port(), "", 300ms)), row.reachable) << row.name;
        const auto requests = device.requests();
        // Exactly one request with exactly these bytes reaches the device in every row, so the
        // probe neither retries nor changes its request depending on the fault.
        ASSERT_EQ(requests.size(), 1u) << row.name;
        EXPECT_EQ(requests[0].frame, (std::vector<std::uint8_t>{0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1})) << row.name;
    }
    // A closed port is unreachable, and probing never adds anything to the service's list.
    EXPECT_FALSE(service.test_connection(tcp_config(closed_port())));
    EXPECT_TRUE(service.list_connections().empty());
}

// A transport left out of step by a failed exchange is reopened on its next
// use, with the unit id it carried; the failure itself is still reported.
TEST_F(ConnectionServiceTest, BrokenTransportIsReopenedOnNextUse) {
    struct Row {
        const char* name;
        Fault fault;
    };
    // The 600 ms delay is four times the 150 ms read timeout set below, so that row fails by
    // timing out.
    const Row rows[] = {
        {"late reply", Fault{.delay = 600ms}},
        {"dropped connection", Fault{.drop_connection = true}},
        {"wrong transaction id", Fault{.wrong_transaction_id = true}},
    };
    device.set_holding_registers(7, 0, {11, 12});
    for (const auto& row : rows) {
        // Creating "plc" again replaces the previous row's entry, so each row starts with a fresh
        // transport.
        service.create_connection(tcp_config(device.port(), "plc", 150ms));
        auto handle = service.get_connection("plc");
        read_two(*handle);  // served, so the device has counted the connection
        // Taken after a served read, so the count already includes this transport's own
        // connection.
        const auto accepted = device.connections_accepted();
        device.set_fault(row.fault);
        EXPECT_NE(error_text([&] {
                      handle->use([](modbus::Transport& t) {
                          // The unit id is set inside the exchange that fails. Values {11, 12}
                          // exist only under unit 7, so the later successful read shows the
                          // reopened transport kept that id.
                          t.set_unit_id(7);
                          t.read_holding_registers(0, 2);
                      });
                  }),
                  "no error")
            << row.name;
        device.clear_faults();
        EXPECT_EQ(read_two(*handle), (std::vector<std::uint16_t>{11, 12})) << row.name;
        // Exactly one new TCP connection was accepted, so the broken link was reopened once, not
        // once per call.
        EXPECT_EQ(device.connections_accepted(), accepted + 1) << row.name;
        EXPECT_EQ(device.requests().back().unit_id, 7) << row.name;
    }
}

// With the device gone, every use tries to reopen and fails. Each attempt surfaces as an error
// starting with "I/O error: ", and the third is checked against the full refused text.
TEST(ConnectionServiceGone, ReopeningAGoneDeviceFailsAsAnIoError) {
    auto device = std::make_unique<FakeDevice>();
    ConnectionService service;
    service.create_connection(tcp_config(device->port(), "plc", 300ms));
    auto handle = service.get_connection("plc");
    device.reset();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto text = error_text([&] { read_two(*handle); });
        EXPECT_EQ(text.rfind("I/O error: ", 0), 0u) << text;
    }
    EXPECT_EQ(error_text([&] { read_two(*handle); }), "I/O error: Connection refused (os error 111)");
}

TEST(ConnectionStatsGrading, HealthFollowsTheRuleOfTheLastRequest) {
    struct Row {
        const char* outcomes;  // S success, F failure, in order
        ConnectionHealth health;
    };
    // The grade depends on the kind of the last request. After a success it follows the success
    // ratio: 0.9 is Healthy, 0.8 and 0.7 are Degraded, 0.6 is Unhealthy. After a failure it
    // follows the failure ratio: 1/9 and 0.25 are Healthy, 0.3 and 0.4 are Degraded, 0.5 and 1.0
    // are Unhealthy.
    const Row rows[] = {
        {"S", ConnectionHealth::Healthy},
        {"F", ConnectionHealth::Unhealthy},
        {"SSSSSSSSFS", ConnectionHealth::Healthy},        // success ratio 0.9
        {"SSSSSSFFFS", ConnectionHealth::Degraded},       // 0.7
        {"SSSSSFFFFS", ConnectionHealth::Unhealthy},      // 0.6
        {"SSSSSSSSF", ConnectionHealth::Healthy},         // failure ratio 1/9
        {"SSSSSSSFFF", ConnectionHealth::Degraded},       // 0.3
        {"SSSSSSFFFF", ConnectionHealth::Degraded},       // 0.4
        {"SSSSSFFFFF", ConnectionHealth::Unhealthy},      // 0.5
        {"FFFFSSSSSSSSSSSSSSSS", ConnectionHealth::Degraded},  // 16 of 20, last a success: 0.8
        {"SSSSSSSSSSSSSSSFFFFF", ConnectionHealth::Healthy},   // 5 of 20, last a failure: 0.25
    };
    for (const auto& row : rows) {
        ConnectionStats stats;
        std::uint64_t successes = 0;
        for (const char* c = row.outcomes; *c; ++c) {
            stats.record(*c == 'S', ResponseTime(1000));
            successes += *c == 'S';
        }
        EXPECT_EQ(stats.health, row.health) << row.outcomes;
        EXPECT_EQ(stats.successful_requests, successes) << row.outcomes;
        EXPECT_EQ(stats.total_requests, stats.successful_requests + stats.failed_requests) << row.outcomes;
    }
}

TEST(ConnectionStatsGrading, MovingAverageAndItsMilliseconds) {
    ConnectionStats stats;
    stats.record(true, 10ms);
    stats.record(false, 20ms);  // failures count their time too
    // Samples of 10 ms then 20 ms give 11 ms, not the plain mean of 15 ms, so a new sample moves
    // the average only part of the way toward itself.
    EXPECT_EQ(stats.average_response_time, ResponseTime(11ms));

    ConnectionStats single;
    single.record(true, 1900us);
    // 1900 µs is reported as 1 ms, so the JSON field truncates rather than rounds.
    EXPECT_EQ(json::write(single)["average_response_time_ms"], 1);

    ConnectionStats huge;
    // Two maximal samples keep the average at the maximum, so the update does not wrap around on
    // overflow.
    huge.record(true, ResponseTime(std::numeric_limits<std::uint64_t>::max()));
    huge.record(true, ResponseTime(std::numeric_limits<std::uint64_t>::max()));
    EXPECT_EQ(huge.average_response_time.count(), std::numeric_limits<std::uint64_t>::max());
}
