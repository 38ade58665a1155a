/*
 * Tests the scan, cancel, ping and export commands. Handlers run directly against an AppState
 * whose event sink is a FakeAppHandle, so "scan-result" and "scan-complete" events can be waited
 * for and read. Some tests go through a Dispatcher with one worker instead, to show that a long or
 * stuck command does not hold up the next one. A last test runs the range scan and the ping
 * through the test-host process. Scans use a connection pooled beforehand against a FakeDevice.
 */
#include "app/commands.hpp"
#include "connection_service/connection_service.hpp"
#include "discovery/register_scan.hpp"
#include "support/fake_app_handle.hpp"
#include "support/fake_device.hpp"
#include "support/testhost_process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

using namespace pellorin;
using namespace pellorin::app;
using pellorin::testing::FakeAppHandle;
using pellorin::testing::FakeDevice;
using pellorin::testing::Fault;
using namespace std::chrono_literals;

namespace {

std::string text_of(const Answer& answer) {
    return answer.ok ? json::dump_compact(answer.value) : answer.value.get<std::string>();
}

class DiscoveryCommands : public ::testing::Test {
protected:
    // Scans need the event sink, the shared device-scan cancel flag, the registry of running scans
    // and the connection service. Each is set here, so handlers find them all.
    DiscoveryCommands() {
        state.app = events;
        state.scan_cancelled = std::make_shared<ScanCancelFlag>();
        state.running_scans = std::make_shared<discovery::RunningScans>();
        state.connection_service = std::make_shared<RwLocked<ConnectionService>>();
    }

    std::string call(const std::string& name, const Json& args = Json::object()) {
        return text_of(run_handler(*table.find(name), name, args, state));
    }

    // Pools the connection through the service directly, not through a command, with 500 ms for
    // each of the three limits.
    void pool_connection(const std::string& id, std::uint16_t port) {
        ConnectionConfig config;
        config.id = id;
        config.name = "device";
        config.address = "127.0.0.1";
        config.port = port;
        for (auto* limit : {&config.protocol_params.tcp.connect_timeout, &config.protocol_params.tcp.read_timeout,
                            &config.protocol_params.tcp.write_timeout})
            *limit = json::Duration::from_millis(500);
        state.connection_service->read([&](ConnectionService& s) { return s.create_connection(config); });
    }

    std::shared_ptr<FakeAppHandle> events = std::make_shared<FakeAppHandle>();
    AppState state;
    CommandTable table = build_command_table();
};

}  // namespace

// The command answers only the scan's id, a quoted 36-character UUID. The results arrive later in
// the "scan-complete" payload. response_time_ms is copied from the payload because it varies. The
// config comes back with "type":"Addresses" first. Address 5 holds 42, so the first result reads
// [42].
TEST_F(DiscoveryCommands, RegisterScansAnswerTheirIdAndReportThroughEvents) {
    FakeDevice device;
    device.set_holding_registers(1, 5, {42});
    pool_connection("plc", device.port());

    const std::string answer = call("scan_addresses", Json::parse(
        R"({"config":{"connection_id":"plc","slave_id":1,"function_code":3,"start_address":5,"end_address":6,"timeout_ms":9}})"));
    ASSERT_EQ(answer.size(), 38u) << answer;  // a quoted UUID
    ASSERT_TRUE(events->wait_for("scan-complete"));
    const Json complete = events->events("scan-complete").at(0).payload;
    EXPECT_EQ("\"" + complete["scan_id"].get<std::string>() + "\"", answer);
    EXPECT_EQ(json::dump_compact(complete["results"][0]),
              R"({"target":5,"success":true,"response_time_ms":)" + complete["results"][0]["response_time_ms"].dump() +
                  R"(,"error":null,"data":[42],"function_code":3})");
    EXPECT_EQ(json::dump_compact(complete["config"]),
              R"({"type":"Addresses","connection_id":"plc","slave_id":1,"function_code":3,"start_address":5,"end_address":6,"timeout_ms":9})");
}

// The issue's case: an address scan over the whole range goes on until its own id is cancelled.
TEST_F(DiscoveryCommands, CancelScanStopsThatScanAndItStillCompletes) {
    // Scans the whole range 0..65535 with a 1 ms timeout, so it would run far longer than the test
    // unless cancelled.
    FakeDevice device;
    pool_connection("plc", device.port());
    const Json config = Json::parse(
        R"({"connection_id":"plc","slave_id":1,"function_code":3,"start_address":0,"end_address":65535,"timeout_ms":1})");
    const std::string quoted_id = call("scan_addresses", Json{{"config", config}});
    const std::string scan_id = Json::parse(quoted_id).get<std::string>();
    // Polls up to 100 times, 10 ms apart, about one second in all, for the device's request count
    // to grow.
    auto requests_soon = [&] {
        const std::size_t before = device.request_count();
        for (int i = 0; i < 100 && device.request_count() == before; ++i) std::this_thread::sleep_for(10ms);
        return device.request_count() > before;
    };
    ASSERT_TRUE(requests_soon());

    // Another id, known or not, leaves this scan running.
    EXPECT_EQ(call("cancel_scan", Json{{"scanId", "abc"}}), "\"Scan abc cancellation requested\"");
    EXPECT_TRUE(requests_soon());

    EXPECT_EQ(call("cancel_scan", Json{{"scanId", scan_id}}), "\"Scan " + scan_id + " cancellation requested\"");
    // Once cancelled, the scan still completes. Its results, its "scan-result" events and the
    // device's requests all agree in count, well under 1000, and no request comes after.
    ASSERT_TRUE(events->wait_for("scan-complete", 5s));
    const Json complete = events->events("scan-complete").at(0).payload;
    EXPECT_EQ(complete["scan_id"], scan_id);
    const std::size_t scanned = complete["results"].size();
    EXPECT_LT(scanned, 1000u);
    EXPECT_EQ(complete["summary"]["total_scanned"], scanned);
    EXPECT_EQ(events->events("scan-result").size(), scanned);
    EXPECT_EQ(device.request_count(), scanned);
    EXPECT_FALSE(requests_soon());
}

TEST_F(DiscoveryCommands, UnknownConnectionStartsNoScan) {
    // Both scan kinds refuse an unknown connection before starting, and no event of any kind is
    // sent.
    for (const char* name : {"scan_slaves", "scan_addresses"}) {
        const Json config = std::string(name) == "scan_slaves"
            ? Json::parse(R"({"connection_id":"nope","start_slave_id":1,"end_slave_id":2,"timeout_ms":1,"function_codes":[3]})")
            : Json::parse(R"({"connection_id":"nope","slave_id":1,"function_code":3,"start_address":0,"end_address":1,"timeout_ms":1})");
        EXPECT_EQ(call(name, Json{{"config", config}}), "Connection error for device 'nope': Connection not found in pool");
    }
    EXPECT_TRUE(events->events().empty());
}

TEST_F(DiscoveryCommands, AnswersThatTouchNothing) {
    // An unknown scan id has null progress. cancelled_since checks that the flag was set after the
    // snapshot taken just before.
    EXPECT_EQ(call("get_scan_progress", Json{{"scanId", "x"}}), "null");
    EXPECT_EQ(call("cancel_scan", Json{{"scanId", "abc"}}), "\"Scan abc cancellation requested\"");
    const auto before = state.scan_cancelled->started();
    EXPECT_EQ(call("cancel_device_scan"), "\"Scan cancellation requested\"");
    EXPECT_TRUE(state.scan_cancelled->cancelled_since(before));
    // A host name is not parsed as an IP, and the command still answers success with success false
    // rather than an error. A port of 70000 fails argument parsing as a u16.
    EXPECT_EQ(call("ping_device", Json{{"ip", "device.local"}, {"port", 502}}),
              R"({"success":false,"latency_ms":0,"error":"Invalid IP address: invalid IP address syntax"})");
    EXPECT_EQ(call("ping_device", Json{{"ip", "127.0.0.1"}, {"port", 70000}}),
              "invalid args `port` for command `ping_device`: invalid value: integer `70000`, expected u16");
}

// With a single command worker, a running device scan must not hold it.
TEST_F(DiscoveryCommands, DeviceScanLeavesTheCommandWorkersFree) {
    // The device stays silent, so the scan waits out its 300 ms timeout. Replies come from other
    // threads, so the names are recorded under the mutex, and the promise is set when the second
    // one arrives. The cancel, sent second, answers first, so the scan did not take the only
    // worker.
    FakeDevice device;
    device.set_fault(Fault{.silent = true});
    auto shared = std::make_shared<AppState>(state);
    Dispatcher dispatcher(shared, build_command_table(), 1);

    std::mutex mutex;
    std::vector<std::string> answered;
    std::promise<void> both;
    auto reply_for = [&](std::string name) {
        return [&, name](Answer) {
            std::lock_guard lock(mutex);
            answered.push_back(name);
            if (answered.size() == 2) both.set_value();
        };
    };
    const Json request{{"request", {{"ip", "127.0.0.1"}, {"port", device.port()}, {"start_device", 1}, {"end_device", 1}, {"timeout_ms", 300}}}};
    dispatcher.dispatch("scan_device_range", request, reply_for("scan"));
    dispatcher.dispatch("cancel_device_scan", Json::object(), reply_for("cancel"));
    both.get_future().wait();
    EXPECT_EQ(answered, (std::vector<std::string>{"cancel", "scan"}));
}

// A unit-id scan of one unit, with keys out of record order and optional ones left out.
Json one_unit_scan() {
    // Keys are out of record order, and the result leaves out error, data and function_code, so
    // the export has to fill them in.
    return Json::parse(R"({"scan_type":"Slaves","scan_id":"s",
        "config":{"connection_id":"c","start_slave_id":3,"end_slave_id":3,"timeout_ms":1,"function_codes":[3],"type":"Slaves"},
        "results":[{"response_time_ms":12,"success":true,"target":3}],
        "end_time":{"secs_since_epoch":2,"nanos_since_epoch":0},"start_time":{"nanos_since_epoch":0,"secs_since_epoch":1},
        "summary":{"total_duration_ms":60,"total_scanned":1,"successful_responses":1,"failed_responses":0,"success_rate":100.0,"average_response_time_ms":12.0}})");
}

TEST_F(DiscoveryCommands, ExportToTextAndFile) {
    // The export writes its own key order and nulls.
    const Json results = one_unit_scan();
    // The CSV comes back as a JSON string, with its newlines escaped and empty Error and Data
    // columns. Format names are case-sensitive, so "Csv" is refused.
    EXPECT_EQ(call("export_scan_results", Json{{"results", results}, {"format", "csv"}}),
              "\"Target,Success,Response Time (ms),Error,Data\\n3,true,12,,\\n\"");
    EXPECT_EQ(call("export_scan_results", Json{{"results", results}, {"format", "Csv"}}), "Unsupported export format");

    // The directory is named after the process id, so concurrent test runs do not share it.
    const auto dir = std::filesystem::temp_directory_path() / ("pellorin-export-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = (dir / "scan.json").string();
    // With filePath, the export writes the file and answers the path. The file is indented by two
    // spaces, in record key order, with nulls for the missing fields, and floats keep their ".0".
    EXPECT_EQ(call("export_scan_results", Json{{"results", results}, {"format", "json"}, {"filePath", path}}),
              "\"Results exported to " + path + "\"");
    std::ifstream written(path);
    const std::string content((std::istreambuf_iterator<char>(written)), {});
    EXPECT_EQ(content, R"({
  "scan_id": "s",
  "scan_type": "Slaves",
  "config": {
    "type": "Slaves",
    "connection_id": "c",
    "start_slave_id": 3,
    "end_slave_id": 3,
    "timeout_ms": 1,
    "function_codes": [
      3
    ]
  },
  "results": [
    {
      "target": 3,
      "success": true,
      "response_time_ms": 12,
      "error": null,
      "data": null,
      "function_code": null
    }
  ],
  "summary": {
    "total_scanned": 1,
    "successful_responses": 1,
    "failed_responses": 0,
    "success_rate": 100.0,
    "average_response_time_ms": 12.0,
    "total_duration_ms": 60
  },
  "start_time": {
    "secs_since_epoch": 1,
    "nanos_since_epoch": 0
  },
  "end_time": {
    "secs_since_epoch": 2,
    "nanos_since_epoch": 0
  }
})");
    // A missing parent directory gives the system's error text.
    EXPECT_EQ(call("export_scan_results", Json{{"results", results}, {"format", "csv"}, {"filePath", (dir / "no" / "x.csv").string()}}),
              "No such file or directory (os error 2)");
    std::filesystem::remove_all(dir);
}

// A named pipe would hold the export (and the command worker) until a reader
// came, or feed the results to whoever reads it: what is not a regular file
// is refused at once, naming it, and the next command is answered.
TEST_F(DiscoveryCommands, ExportRefusesWhatIsNotARegularFile) {
    // Cases: a FIFO with no reader, the same FIFO held open by a reader, and a character device.
    const auto dir = std::filesystem::temp_directory_path() / ("pellorin-export-pipe-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto pipe = dir / "scan.csv";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct Row {
        const char* name;
        std::filesystem::path path;
        bool held_by_a_reader;
    };
    const Row rows[] = {
        {"named pipe", pipe, false},
        {"named pipe a reader holds open", pipe, true},
        {"device", "/dev/null", false},
    };
    // With a single worker, an export that blocked would also hold up the next command's answer.
    Dispatcher dispatcher(std::make_shared<AppState>(state), build_command_table(), 1);
    auto answer = [&](const Json& args) {
        auto answered = std::make_shared<std::promise<std::string>>();
        dispatcher.dispatch("export_scan_results", args, [answered](Answer a) { answered->set_value(text_of(a)); });
        return answered->get_future();
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A read end opened non-blocking returns at once, without waiting for a writer.
        const int reader = row.held_by_a_reader ? ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        auto refused = answer(Json{{"results", one_unit_scan()}, {"format", "csv"}, {"filePath", row.path.string()}});
        const bool in_time = refused.wait_for(10s) == std::future_status::ready;
        EXPECT_TRUE(in_time) << "the export blocked";
        // A reader lets a blocked export go, so a failure ends the test.
        const int release = in_time ? -1 : ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_EQ(refused.get(), "Not a regular file: \"" + row.path.string() + "\"");
        // The next export, with no file, must be answered right after the refusal.
        auto next = answer(Json{{"results", one_unit_scan()}, {"format", "csv"}});
        ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(next.get(), "\"Target,Success,Response Time (ms),Error,Data\\n3,true,12,,\\n\"");
        for (int fd : {reader, release})
            if (fd >= 0) ::close(fd);
    }
    // The refusal left the pipe in place; it was not replaced by a regular file.
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
    std::filesystem::remove_all(dir);
}

// A range of units 4..5 gives two entries. Unit 5 is found through Device Identification, and the
// ping over loopback succeeds.
TEST(DiscoveryThroughTesthost, RangeScanAndPingAnswerOverLoopback) {
    FakeDevice device;
    pellorin::testing::TesthostProcess host;
    const auto scan = host.invoke("scan_device_range", R"({"request":{"ip":"127.0.0.1","port":)" +
                                                           std::to_string(device.port()) +
                                                           R"(,"start_device":4,"end_device":5,"timeout_ms":500}})");
    ASSERT_EQ(scan.status, 200);
    ASSERT_EQ(scan.body["ok"].size(), 2u) << scan.body.dump();
    EXPECT_EQ(scan.body["ok"][1]["device_id"], 5);
    EXPECT_EQ(scan.body["ok"][1]["discovery_method"], "Device Identification (0x2B)");

    const auto ping = host.invoke("ping_device", R"({"ip":"127.0.0.1","port":)" + std::to_string(device.port()) + "}");
    EXPECT_EQ(ping.body["ok"]["success"], true) << ping.body.dump();
    EXPECT_EQ(host.invoke("cancel_device_scan").body.dump(), R"({"ok":"Scan cancellation requested"})");
}
