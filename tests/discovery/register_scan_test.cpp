#include "discovery/register_scan.hpp"

#include <gtest/gtest.h>

#include "connection_service/connection_service.hpp"
#include "support/fake_app_handle.hpp"
#include "support/fake_device.hpp"

using namespace pellorin;
using namespace pellorin::discovery;
using namespace std::chrono_literals;
using json::Json;
using pellorin::testing::FakeAppHandle;
using pellorin::testing::FakeDevice;
using pellorin::testing::Fault;

namespace pellorin {
// A failed expectation shows the result as the front end gets it, its error's text included.
void PrintTo(const ScanResult& result, std::ostream* out) { *out << json::dump_compact(json::write(result)); }
}  // namespace pellorin

namespace {

class RegisterScanTest : public ::testing::Test {
protected:
    // Reads one item at a time on a pooled connection to the device, as the
    // scan commands do (a connection left broken is opened again), each
    // waiting up to `timeout` for its reply.
    ItemReader reader(std::chrono::milliseconds timeout) {
        modbus::TransportOptions options;
        options.port = device.port();
        options.connect_timeout = options.read_timeout = options.write_timeout = timeout;
        auto pooled =
            std::make_shared<PooledTransport>("127.0.0.1", options, modbus::Transport::open("127.0.0.1", options));
        return [pooled](std::uint8_t unit, std::uint8_t code, std::uint16_t address) {
            return pooled->use([&](modbus::Transport& transport) {
                transport.set_unit_id(unit);
                return read_single_item(transport, code, address);
            });
        };
    }

    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (const auto& e : events.events()) names.push_back(e.name);
        return names;
    }

    FakeDevice device;
    // A busy machine may take far longer than a device to answer: a reply
    // given up on would fail its read, and come late as the answer to the next.
    const ItemReader read = reader(10s);
    const ScanCancel not_cancelled{false};
    FakeAppHandle events;
};

}  // namespace

TEST_F(RegisterScanTest, UnitIdScanReportsFoundExceptionOnlyAndSilentUnits) {
    device.set_fault(Fault{.exception_code = 2}, 2, 3);  // unit 2: only input registers answer
    device.set_fault(Fault{.exception_code = 2}, 3);     // unit 3: exceptions only
    device.set_fault(Fault{.silent = true}, 4);          // unit 4: never answers
    const SlaveScanConfig config{"c1", 1, 4, 777, {9, 3, 4}};
    // Unit 4 never answers, however long it is waited for: only its reads give up early.
    const ItemReader quick = reader(200ms);
    const ItemReader read_units = [&](std::uint8_t unit, std::uint8_t code, std::uint16_t address) {
        return (unit == 4 ? quick : read)(unit, code, address);
    };

    const auto outcome = run_slave_scan(events, "scan-1", config, read_units, not_cancelled);

    EXPECT_EQ(event_names(), (std::vector<std::string>{"scan-progress", "scan-result", "scan-progress", "scan-result",
                                                       "scan-progress", "scan-result", "scan-progress", "scan-result",
                                                       "scan-complete"}));
    const auto progress = events.events("scan-progress");
    for (std::size_t i = 0; i < progress.size(); ++i) {
        const Json& p = progress[i].payload;
        EXPECT_EQ(p["scan_id"], "scan-1");
        EXPECT_EQ(p["scan_type"], "Slaves");
        EXPECT_EQ(p["current_target"], i + 1);
        EXPECT_EQ(p["total_targets"], 4);
        EXPECT_EQ(p["completed"], i);
        EXPECT_EQ(p["progress_percent"].get<double>(), 25.0 * static_cast<double>(i));
        EXPECT_TRUE(p["estimated_remaining_ms"].is_null());
        EXPECT_EQ(p["last_message"], "Scanning slave ID " + std::to_string(i + 1));
    }

    // The first listed code is reported, whichever one answered.
    const auto& r = outcome.results;
    ASSERT_EQ(r.size(), 4u);
    EXPECT_TRUE(r[0].success && r[1].success);
    EXPECT_EQ(r[0].function_code, 9);
    EXPECT_EQ(r[1].function_code, 9);
    EXPECT_EQ(r[1].error, std::nullopt);
    EXPECT_EQ(r[2], (ScanResult{3, false, 0, "modbus exception: IllegalDataAddress", std::nullopt, std::nullopt}));
    EXPECT_FALSE(r[3].success);
    EXPECT_EQ(r[3].error, "I/O error: connection timeout: no reply within 200 ms");
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(json::write(r[i]), events.events("scan-result")[i].payload);

    EXPECT_EQ(outcome.summary.total_scanned, 4u);
    EXPECT_EQ(outcome.summary.successful_responses, 2u);
    EXPECT_EQ(outcome.summary.failed_responses, 2u);
    EXPECT_EQ(outcome.summary.success_rate, 50.0f);
    // The duration runs to the reported end time, not to a later reading of the clock.
    EXPECT_EQ(outcome.summary.total_duration_ms,
              std::chrono::duration_cast<std::chrono::milliseconds>(outcome.end_time - outcome.start_time).count());
    EXPECT_EQ(outcome.config, ScanConfiguration{config});
    const Json complete = events.events("scan-complete").at(0).payload;
    EXPECT_EQ(complete, json::write(outcome));
    EXPECT_EQ(complete["config"]["timeout_ms"], 777);
}

TEST_F(RegisterScanTest, UnitIdScanWithoutReadCodesSendsNothing) {
    for (const auto& codes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0, 5, 9}}) {
        const auto outcome = run_slave_scan(events, "s", {"c1", 1, 2, 0, codes}, read, not_cancelled);
        for (const auto& r : outcome.results) EXPECT_EQ(r, (ScanResult{r.target, false, 0, std::nullopt, std::nullopt, std::nullopt}));
        EXPECT_EQ(outcome.summary.successful_responses, 0u);
        EXPECT_EQ(outcome.summary.failed_responses, 2u);
        EXPECT_EQ(outcome.summary.success_rate, 0.0f);
        EXPECT_EQ(outcome.summary.average_response_time_ms, 0.0);
    }
    EXPECT_EQ(device.request_count(), 0u);
}

TEST_F(RegisterScanTest, AddressScanReadsBitsAsZeroOrOne) {
    device.set_coils(7, 10, {true, false});
    device.set_holding_registers(7, 12, {0xBEEF});
    const auto coils = run_address_scan(events, "a", {"c1", 7, 1, 10, 11, 5}, read, not_cancelled);
    ASSERT_EQ(coils.results.size(), 2u);
    EXPECT_EQ(coils.results[0], (ScanResult{10, true, coils.results[0].response_time_ms, std::nullopt,
                                            std::vector<std::uint16_t>{1}, 1}));
    EXPECT_EQ(coils.results[1].data, std::vector<std::uint16_t>{0});

    device.set_fault(Fault{.exception_code = 2}, 7, 3);
    const auto registers = run_address_scan(events, "b", {"c1", 7, 3, 12, 12, 5}, read, not_cancelled);
    EXPECT_EQ(registers.results.at(0),
              (ScanResult{12, false, 0, "modbus exception: IllegalDataAddress", std::nullopt, 3}));

    const auto progress = events.events("scan-progress");
    EXPECT_EQ(progress.at(0).payload["scan_type"], "Addresses");
    EXPECT_EQ(progress.at(0).payload["last_message"], "Scanning address 10");
}

TEST_F(RegisterScanTest, AddressScanWithAnUnknownFunctionNeverAsksTheDevice) {
    const auto outcome = run_address_scan(events, "a", {"c1", 1, 9, 0, 2, 5}, read, not_cancelled);
    ASSERT_EQ(outcome.results.size(), 3u);
    for (const auto& r : outcome.results)
        EXPECT_EQ(r, (ScanResult{r.target, false, 0, R"(invalid data: Custom("Invalid function code"))", std::nullopt, 9}));
    EXPECT_EQ(device.request_count(), 0u);
}

// The count is kept in 32 bits: a reversed range has no target and 0 %.
TEST_F(RegisterScanTest, ReversedRangeScansNothing) {
    const auto outcome = run_address_scan(events, "r", {"c1", 1, 3, 10, 9, 5}, read, not_cancelled);
    EXPECT_EQ(event_names(), std::vector<std::string>{"scan-complete"});
    EXPECT_TRUE(outcome.results.empty());
    EXPECT_EQ(outcome.summary.total_scanned, 0u);
    EXPECT_EQ(outcome.summary.failed_responses, 0u);
    EXPECT_EQ(events.events("scan-complete")[0].payload["summary"]["success_rate"].dump(), "0.0");
}

TEST_F(RegisterScanTest, AFailingEmitDoesNotStopTheScan) {
    FakeAppHandle refusing;
    refusing.fail_emits("window gone");
    const auto outcome = run_slave_scan(refusing, "s", {"c1", 1, 2, 0, {3}}, read, not_cancelled);
    EXPECT_EQ(outcome.summary.successful_responses, 2u);
    EXPECT_EQ(refusing.emit_calls(), 5u);
}

// The issue's case: an address scan over the whole range, cancelled during
// its third read; and a unit-id scan cancelled before it starts.
TEST_F(RegisterScanTest, ACancelledScanStopsBeforeItsNextTargetAndStillCompletes) {
    ScanCancel cancelled{false};
    std::size_t reads = 0;
    ItemReader cancelling_read = [&](std::uint8_t unit, std::uint8_t code, std::uint16_t address) {
        if (++reads == 3) cancelled = true;
        return read(unit, code, address);
    };
    device.set_fault(Fault{.exception_code = 2}, 1, 3);
    const auto addresses = run_address_scan(events, "a", {"c1", 1, 3, 0, 65535, 5}, cancelling_read, cancelled);
    EXPECT_EQ(device.request_count(), 3u);
    EXPECT_EQ(event_names(), (std::vector<std::string>{"scan-progress", "scan-result", "scan-progress", "scan-result",
                                                       "scan-progress", "scan-result", "scan-complete"}));
    EXPECT_EQ(events.events("scan-progress").back().payload["total_targets"], 65536);
    ASSERT_EQ(addresses.results.size(), 3u);
    EXPECT_EQ(addresses.results.back().target, 2);
    // The summary counts what was scanned, not the rest of the range.
    const auto& summary = addresses.summary;
    EXPECT_EQ(summary.total_scanned, 3u);
    EXPECT_EQ(summary.successful_responses, 0u);
    EXPECT_EQ(summary.failed_responses, 3u);
    EXPECT_EQ(summary.success_rate, 0.0f);
    EXPECT_EQ(events.events("scan-complete").at(0).payload, json::write(addresses));

    events.take_events();
    const ScanCancel cancelled_at_once{true};
    const auto units = run_slave_scan(events, "s", {"c1", 1, 247, 0, {3}}, read, cancelled_at_once);
    EXPECT_EQ(event_names(), std::vector<std::string>{"scan-complete"});
    EXPECT_TRUE(units.results.empty());
    EXPECT_EQ(units.summary.total_scanned, 0u);
    EXPECT_EQ(device.request_count(), 3u);
}

TEST(ScanId, VersionFourUuidText) {
    const auto id = new_scan_id();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(id, new_scan_id());
}
