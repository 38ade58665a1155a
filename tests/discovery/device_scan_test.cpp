#include "discovery/device_scan.hpp"

#include <netinet/in.h>

#include <algorithm>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/fake_app_handle.hpp"
#include "support/fake_device.hpp"
#include "support/loopback_listener.hpp"

using namespace pellorin;
using namespace pellorin::discovery;
using json::Json;
using pellorin::testing::FakeAppHandle;
using pellorin::testing::FakeDevice;
using pellorin::testing::Fault;
using namespace std::chrono_literals;

namespace {

struct Status {
    int device;
    std::string method, message;
    float progress;  // compared at the width it is computed in
    bool operator==(const Status&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Status& s) {
    return out << s.device << " | " << s.method << " | " << s.message << " | " << s.progress;
}

std::vector<Status> statuses(const FakeAppHandle& events) {
    std::vector<Status> out;
    for (const auto& e : events.events("device-scan-status")) {
        const Json& p = e.payload;
        EXPECT_GT(p["timestamp"].get<std::uint64_t>(), 0u);
        out.push_back({p["current_device"], p["current_method"], p["last_message"], p["progress_percent"].get<float>()});
    }
    return out;
}

// Progress as the scan computes it, in 32-bit floating point.
float f32_percent(int part, int total) { return static_cast<float>(part) / static_cast<float>(total) * 100.0f; }

class DeviceScanTest : public ::testing::Test {
protected:
    std::vector<DeviceScanResult> scan(const std::string& ip, std::uint16_t port, int first, int last,
                                       std::uint64_t timeout_ms = 200) {
        return scan_device_range(events, flag, {ip, port, std::uint8_t(first), std::uint8_t(last), timeout_ms});
    }

    FakeAppHandle events;
    ScanCancelFlag flag;
};

}  // namespace

TEST_F(DeviceScanTest, EachUnitIsReportedByTheFirstMethodThatAnswers) {
    FakeDevice device;
    device.set_fault(Fault{.exception_code = 2}, 2, 3);  // unit 2: input registers answer
    for (std::uint8_t code : {2, 3, 4}) device.set_fault(Fault{.exception_code = 1}, 3, code);  // unit 3: coils only
    device.set_fault(Fault{.exception_code = 4}, 4);     // unit 4: exceptions only
    device.set_fault(Fault{.silent = true}, 5);          // unit 5: silent

    ::testing::internal::CaptureStdout();
    // Generous per-probe time so a loaded machine never turns an answer into a timeout.
    const auto results = scan("127.0.0.1", device.port(), 1, 5, 400);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "Device 3 responded to coils\n");

    ASSERT_EQ(results.size(), 5u);
    auto without_time = [](const DeviceScanResult& r) {
        Json j = json::write(r);
        j.erase("response_time_ms");
        return json::dump_compact(j);
    };
    EXPECT_EQ(without_time(results[0]),
              R"x({"device_id":1,"success":true,"error":null,"device_info":{"vendor_name":"Unknown Vendor","product_code":"Unknown Product","major_minor_revision":null,"vendor_url":null,"product_name":null,"model_name":null,"user_application_name":null,"slave_id_info":null},"discovery_method":"Device Identification (0x2B)"})x");
    EXPECT_EQ(without_time(results[1]),
              R"x({"device_id":2,"success":true,"error":null,"device_info":{"vendor_name":null,"product_code":null,"major_minor_revision":null,"vendor_url":null,"product_name":null,"model_name":null,"user_application_name":null,"slave_id_info":"Device 2 responded to function 0x11"},"discovery_method":"Report Slave ID (0x11)"})x");
    EXPECT_EQ(without_time(results[2]),
              R"({"device_id":3,"success":true,"error":null,"device_info":null,"discovery_method":"Safe Read Operations"})");
    for (int i : {3, 4})
        EXPECT_EQ(without_time(results[i]), R"({"device_id":)" + std::to_string(i + 1) +
                                                R"(,"success":false,"error":"Device did not respond to any discovery method","device_info":null,"discovery_method":"No Response"})");
    // Six silent probes of 100 ms each: the time spent trying, not 0.
    EXPECT_GE(results[4].response_time_ms, 600u);

    const auto progress = events.events("device-scan-progress");
    ASSERT_EQ(progress.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(progress[i].payload, json::write(results[i]));

    const std::string at = "127.0.0.1:" + std::to_string(device.port());
    std::vector<Status> expected{{1, "TCP Connectivity Test", "Testing TCP connection to " + at, 0}};
    const int methods_tried[] = {1, 2, 3, 3, 3};
    for (int unit = 1; unit <= 5; ++unit) {
        const std::string id = std::to_string(unit);
        expected.push_back({unit, "Starting Discovery", "Scanning device " + id + " using Modbus discovery methods",
                            f32_percent(unit - 1, 5)});
        const Status methods[] = {{unit, "Device Identification (0x2B)", "Trying Device Identification on device " + id, f32_percent(unit, 5)},
                                  {unit, "Report Slave ID (0x11)", "Trying Report Slave ID on device " + id, f32_percent(unit, 5)},
                                  {unit, "Safe Read Operations", "Trying safe read operations on device " + id, f32_percent(unit, 5)}};
        expected.insert(expected.end(), methods, methods + methods_tried[unit - 1]);
    }
    expected.push_back({0, "Scan Complete", "Scan completed - found 3 devices", 100});
    EXPECT_EQ(statuses(events), expected);
}

TEST_F(DeviceScanTest, FailedConnectivityTestReportsEveryUnit) {
    struct Row { std::string ip; std::uint16_t port; };
    const Row rows[] = {
        {"127.0.0.1", pellorin::testing::closed_loopback_port(AF_INET)},  // refused
        {"localhost", 502},                                                // a name, not an address
    };
    for (const auto& row : rows) {
        FakeAppHandle recorder;
        const auto results = scan_device_range(recorder, flag, {row.ip, row.port, 7, 9, 200});
        ASSERT_EQ(results.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(json::dump_compact(json::write(results[i])),
                      R"({"device_id":)" + std::to_string(7 + i) +
                          R"(,"success":false,"response_time_ms":0,"error":"TCP connection failed","device_info":null,"discovery_method":"TCP Test"})");
        const std::string at = row.ip + ":" + std::to_string(row.port);
        EXPECT_EQ(statuses(recorder), (std::vector<Status>{{7, "TCP Connectivity Test", "Testing TCP connection to " + at, 0},
                                                           {0, "TCP Test Failed", "Cannot connect to " + at + " - scan aborted", 100}}));
        EXPECT_EQ(recorder.events("device-scan-progress").size(), 3u);
    }
}

// The endpoint comes from the parsed address, so an IPv6 device is reachable.
TEST_F(DeviceScanTest, IpV6AddressPassesTheConnectivityTest) {
    if (!pellorin::testing::ipv6_loopback_available()) GTEST_SKIP() << pellorin::testing::kNoIpv6Loopback;
    pellorin::testing::LoopbackListener listener(AF_INET6);
    const auto results = scan("::1", listener.port(), 1, 1, 50);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].discovery_method, "No Response");
    EXPECT_EQ(statuses(events).back(), (Status{0, "Scan Complete", "Scan completed - found 0 devices", 100}));
}

TEST_F(DeviceScanTest, ReversedRangeProbesNothing) {
    FakeDevice device;
    EXPECT_TRUE(scan("127.0.0.1", device.port(), 9, 3).empty());
    const auto seen = statuses(events);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], (Status{0, "Scan Complete", "Scan completed - found 0 devices", 100}));
    EXPECT_EQ(device.request_count(), 0u);
    EXPECT_TRUE(scan("127.0.0.1", pellorin::testing::closed_loopback_port(AF_INET), 9, 3).empty());
}

// How long a cancelled scan may go on: the unit it is in, with room for a
// loaded machine. One that missed its cancellation runs its whole range.
constexpr auto kStopLimit = 3s;

// The results of a scan cancelled meanwhile. One still running past the
// limit has missed its cancellation: the test fails, and the scan is ended at
// its next unit (cancelled again, the device answering at once) instead of
// being waited out.
std::vector<DeviceScanResult> stopped_scan(std::future<std::vector<DeviceScanResult>>& scan, ScanCancelFlag& flag,
                                           FakeDevice& device) {
    if (scan.wait_for(kStopLimit) != std::future_status::ready) {
        ADD_FAILURE() << "the scan went on after its cancellation";
        flag.cancel_running();
        device.clear_faults();
    }
    return scan.get();
}

TEST_F(DeviceScanTest, CancellationStopsBeforeTheNextUnit) {
    FakeDevice device;
    flag.cancel_running();  // before the scan: not meant for it
    device.set_hook([this](const pellorin::testing::ReceivedRequest& request, pellorin::testing::Response&) {
        if (request.unit_id == 2) flag.cancel_running();
    });
    const auto results = scan("127.0.0.1", device.port(), 1, 5);
    ASSERT_EQ(results.size(), 2u);  // unit 2 is finished first
    EXPECT_TRUE(results[1].success);
    const auto seen = statuses(events);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2], (Status{0, "Scan Cancelled", "Scan was cancelled by user", 100}));
    EXPECT_EQ(seen.back(), (Status{0, "Scan Complete", "Scan completed - found 2 devices", 100}));
}

// A user stops a scan to change its range and starts again 50 ms later: the
// scans running at the cancellation (two here) end within their unit, the
// new one runs its whole range.
TEST(DeviceScanCancel, StopsTheScansRunningThenAndNoLaterOne) {
    FakeDevice device;
    device.set_fault(Fault{.silent = true});  // each unit takes six probes' time limit
    ScanCancelFlag flag;
    FakeAppHandle running_events[2], later_events;
    const DeviceScanRequest range{"127.0.0.1", device.port(), 1, 12, 50};

    std::future<std::vector<DeviceScanResult>> running[2];
    for (int i = 0; i < 2; ++i)
        running[i] = std::async(std::launch::async, [&, i] { return scan_device_range(running_events[i], flag, range); });
    auto first_unit_started = [](const FakeAppHandle& events) {
        for (const auto& s : statuses(events))
            if (s.method == "Starting Discovery") return true;
        return false;
    };
    for (const auto& events : running_events) {
        for (int i = 0; i < 2000 && !first_unit_started(events); ++i) std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(first_unit_started(events));
    }
    flag.cancel_running();
    std::this_thread::sleep_for(50ms);
    auto later = std::async(std::launch::async, [&] {
        return scan_device_range(later_events, flag, {"127.0.0.1", device.port(), 1, 3, 50});
    });

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto stopped = stopped_scan(running[i], flag, device);
        EXPECT_LE(stopped.size(), 3u);  // the unit it was in (a loaded machine may let it reach another), not 12
        const auto seen = statuses(running_events[i]);
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen[seen.size() - 2], (Status{0, "Scan Cancelled", "Scan was cancelled by user", 100}));
        EXPECT_EQ(seen.back(), (Status{0, "Scan Complete", "Scan completed - found 0 devices", 100}));
        EXPECT_EQ(running_events[i].events("device-scan-progress").size(), stopped.size());
    }

    const auto whole = later.get();
    ASSERT_EQ(whole.size(), 3u);
    EXPECT_EQ(whole.back().device_id, 3);
    const auto seen = statuses(later_events);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), Status{0, "Scan Cancelled", "Scan was cancelled by user", 100}), 0);
    EXPECT_EQ(seen.back(), (Status{0, "Scan Complete", "Scan completed - found 0 devices", 100}));
}

// The user stops a scan while its connectivity test runs: the test passes,
// and the scan ends before its first unit.
TEST(DeviceScanCancel, ACancellationDuringTheConnectivityTestStopsBeforeTheFirstUnit) {
    class CancelAtConnectivityTest : public FakeAppHandle {
    public:
        explicit CancelAtConnectivityTest(ScanCancelFlag& flag) : flag_(flag) {}
        void emit(const std::string& event, const Json& payload) override {
            FakeAppHandle::emit(event, payload);
            if (event == "device-scan-status" && payload["current_method"] == "TCP Connectivity Test") flag_.cancel_running();
        }

    private:
        ScanCancelFlag& flag_;
    };
    FakeDevice device;
    device.set_fault(Fault{.silent = true});  // a scan that misses the cancellation takes seconds
    ScanCancelFlag flag;
    CancelAtConnectivityTest events(flag);

    auto scan = std::async(std::launch::async, [&] {
        return scan_device_range(events, flag, {"127.0.0.1", device.port(), 1, 12, 50});
    });
    EXPECT_TRUE(stopped_scan(scan, flag, device).empty());
    const std::string at = "127.0.0.1:" + std::to_string(device.port());
    EXPECT_EQ(statuses(events), (std::vector<Status>{{1, "TCP Connectivity Test", "Testing TCP connection to " + at, 0},
                                                     {0, "Scan Cancelled", "Scan was cancelled by user", 100},
                                                     {0, "Scan Complete", "Scan completed - found 0 devices", 100}}));
    EXPECT_EQ(device.request_count(), 0u);
}
