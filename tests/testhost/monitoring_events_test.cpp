// Monitoring through the test host: a session polls the fake device on its
// schedule and its batches arrive on the event stream in polling order.
#include <atomic>

#include <gtest/gtest.h>

#include "support/fake_device.hpp"
#include "support/sse_reader.hpp"
#include "support/testhost_process.hpp"

using namespace std::chrono_literals;
using pellorin::testing::FakeDevice;
using pellorin::testing::ReceivedRequest;
using pellorin::testing::Response;
using pellorin::testing::SseReader;
using pellorin::testing::TesthostProcess;
using Json = nlohmann::ordered_json;

TEST(MonitoringEvents, BatchesArriveOnTheEventStreamInPollingOrder) {
    FakeDevice device;
    // Every reply carries the next number, so the order of the reads shows in the events.
    std::atomic<std::uint16_t> replies{0};
    device.set_hook([&](const ReceivedRequest& request, Response& response) {
        // A one-register read reply (function 3) is 11 bytes: a 7-byte header, function code, byte
        // count, then the register value in bytes 9 and 10, big-endian.
        if (request.function_code != 3 || response.frame.size() < 11) return;
        // Atomic because the hook runs on the fake device's side, away from the test thread.
        const std::uint16_t n = ++replies;
        response.frame[9] = static_cast<std::uint8_t>(n >> 8);
        response.frame[10] = static_cast<std::uint8_t>(n & 0xFF);
    });

    TesthostProcess host;
    SseReader events(host.port());
    // count 1 with interval_ms 20 makes each batch carry a single update with one value.
    const std::string config = R"({"config":{"session_id":"e2e","ip":"127.0.0.1","port":)" +
                               std::to_string(device.port()) +
                               R"(,"device_id":3,"reg_type":"holding_registers","start_address":0,"count":1,"interval_ms":20}})";
    auto started = host.invoke("start_monitoring", config);
    EXPECT_EQ(started.body.dump(), R"({"ok":"Monitoring started for session: e2e"})");

    std::vector<std::uint16_t> values;
    std::uint64_t last_timestamp = 0;
    while (values.size() < 5) {
        // Each event gets 10 s, so a stalled session fails instead of hanging.
        auto event = events.next(10s);
        ASSERT_TRUE(event) << "no event after " << values.size();
        ASSERT_EQ(event->name, "monitoring-updates-batch");
        auto batch = Json::parse(event->data);
        ASSERT_EQ(batch.size(), 1u);
        const auto& update = batch[0];
        EXPECT_EQ(update["session_id"], "e2e");
        EXPECT_EQ(update["success"], true);
        EXPECT_EQ(update["error"], nullptr);
        EXPECT_GE(update["timestamp"].get<std::uint64_t>(), last_timestamp);
        last_timestamp = update["timestamp"].get<std::uint64_t>();
        values.push_back(update["values"][0].get<std::uint16_t>());
    }
    // The values must be consecutive: a first value of 3 must be followed by 4, 5, 6, 7, showing
    // batches arrive in the order the reads were made.
    for (std::size_t i = 1; i < values.size(); ++i) EXPECT_EQ(values[i], values[0] + i);

    EXPECT_EQ(host.invoke("stop_monitoring", R"({"sessionId":"e2e"})").body.dump(),
              R"({"ok":"Monitoring stopped for session: e2e"})");
    auto logs = host.invoke("get_modbus_logs", R"({"sessionId":"e2e"})").body["ok"];
    // Five updates need at least five request/reply pairs, so at least ten log entries.
    ASSERT_GE(logs.size(), 10u);
    // The log alternates requests sent (Tx) and replies received (Rx), starting with a request.
    for (std::size_t i = 0; i < logs.size(); ++i) EXPECT_EQ(logs[i]["direction"], i % 2 ? "Rx" : "Tx");
    EXPECT_EQ(logs[0]["hex_string"], "00 01 00 00 00 06 03 03 00 00 00 01");
}
