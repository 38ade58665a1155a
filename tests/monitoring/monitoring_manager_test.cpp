/*
 * Drives MonitoringManager one turn() at a time against fake Modbus TCP devices, and checks the
 * events it emits, the console lines it prints and the state it writes back. Time is a fake clock
 * that moves only when the engine sleeps or a device hook advances it, so every expected sleep,
 * timestamp and request time can be stated in exact milliseconds. The fixture hands the engine its
 * session map and transport pool and keeps them, so tests can seed sessions, read back values,
 * logs and error counts, and count pooled connections. Cases cover sleep length, per-device
 * batching, error counting and disabling, dropping broken or out-of-step connections, schedule
 * recovery after late polls, failed emits, pool cleanup, saturating time arithmetic and results
 * for sessions changed during their read.
 */
#include "monitoring/monitoring_manager.hpp"

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "support/fake_app_handle.hpp"
#include "support/fake_device.hpp"

using namespace pellorin;
using namespace std::chrono_literals;
using pellorin::testing::Fault;
using pellorin::testing::FakeDevice;
using pellorin::testing::FakeAppHandle;
using pellorin::testing::RecordedEvent;

namespace {

// Wall time in ms that the fake clock reports at its start, so a payload timestamp is kWallStart
// plus the whole fake milliseconds that have passed.
constexpr std::uint64_t kWallStart = 1'700'000'000'000;
// The largest interval, used to check that due-time and sleep arithmetic saturates instead of
// wrapping.
constexpr auto kMaxInterval = std::numeric_limits<std::uint64_t>::max();

// Time stands still until the engine sleeps (or a device hook moves it on,
// from the device's thread).
class FakeClock : public EngineClock {
public:
    // Locked because device hooks advance the clock from the device's thread while the engine
    // reads it.
    MonoTime now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // Counts whole milliseconds since construction, so 1.9 ms of fake time still reports
    // kWallStart + 1.
    std::uint64_t wall_millis() override { return kWallStart + whole_millis_between(start_, now()); }
    // Records each requested span for the tests to compare, then moves time on by exactly that
    // span, so a sleep makes the next poll due without any real waiting.
    void sleep_for(std::chrono::nanoseconds span) override {
        sleeps.push_back(span);
        advance(span);
    }
    void advance(std::chrono::nanoseconds span) {
        std::lock_guard lock(mutex_);
        now_ += span.count();
    }

    // One entry per sleep_for call, in call order; tests clear it before the turns they check.
    std::vector<std::chrono::nanoseconds> sleeps;

private:
    std::mutex mutex_;
    // Read from the real monotonic clock once; from then on now_ moves only through advance, so
    // real time spent in sockets never shows.
    const MonoTime start_ = mono_now();
    MonoTime now_ = start_;
};

// Keeps every line the engine writes, split by stream, for exact comparison.
class RecordingConsole : public EngineConsole {
public:
    void out(const std::string& line) override { out_lines.push_back(line); }
    void err(const std::string& line) override { err_lines.push_back(line); }
    std::vector<std::string> out_lines, err_lines;
};

// A port on which nothing listens.
std::uint16_t refusing_port() {
    // The zero-initialised address asks the kernel for a free port; getsockname reads which one it
    // chose, and closing without listen leaves nothing accepting there, so connecting to it is
    // refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

class MonitoringEngineTest : public ::testing::Test {
protected:
    MonitoringConfig config(const std::string& id, std::uint16_t port, std::uint8_t unit,
                            const std::string& reg_type = "holding_registers", std::uint16_t start = 0,
                            std::uint16_t count = 2, std::uint64_t interval_ms = 100) {
        return MonitoringConfig{{"127.0.0.1", port, unit, reg_type, start, count}, id, interval_ms, 0};
    }

    // Adds an active session, due now unless its last poll is given.
    void add(const MonitoringConfig& c, std::optional<MonoTime> last_poll = std::nullopt) {
        MonitoringSession session;
        session.config = c;
        // Putting the last poll one interval back makes the session due exactly at the current
        // fake time.
        session.last_poll = last_poll.value_or(minus_millis(clock->now(), c.interval_ms));
        // insert_or_assign replaces any session with the same id, so loops can reuse "s" and start
        // each row with fresh counters.
        sessions->with([&](auto& map) { map.insert_or_assign(c.session_id, session); });
    }

    MonitoringSession session(const std::string& id) {
        // The lambda's deduced return type is a value, so callers get a copy taken under the lock;
        // at throws if the id is unknown.
        return sessions->with([&](auto& map) { return map.at(id); });
    }

    std::size_t pooled() {
        return transports->with([](auto& pool) { return pool.size(); });
    }

    // The batch (or single update) events of the last turns, by session id.
    std::map<std::string, json::Json> updates_by_session(const std::vector<RecordedEvent>& events) {
        std::map<std::string, json::Json> out;
        for (const auto& e : events) {
            if (e.name == "monitoring-updates-batch")
                for (const auto& u : e.payload) out[u["session_id"].get<std::string>()] = u;
            else
                out[e.payload["session_id"].get<std::string>()] = e.payload;
        }
        return out;
    }

    // Two devices, so batching and connection sharing can be checked per device.
    FakeDevice device_a, device_b;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<RecordingConsole> console = std::make_shared<RecordingConsole>();
    std::shared_ptr<FakeAppHandle> app = std::make_shared<FakeAppHandle>();
    // Shared with the engine; tests edit sessions through with, which holds the map's lock for the
    // lambda.
    std::shared_ptr<SessionMap> sessions = std::make_shared<SessionMap>();
    // Pool of open connections keyed "host:port", also shared with the engine.
    std::shared_ptr<TransportPool> transports = std::make_shared<TransportPool>();
    // A reply limit long enough that a loaded machine never turns an answer into a time-out.
    MonitoringManager engine{app, sessions, transports, clock, console, DeviceTimeLimits{2000ms, 1500ms},
                             DevicePolling::InTurn};
};

// Each row runs one turn and expects exactly one sleep, of the time until the next due session but
// never more than 50 ms, or 100 ms when nothing active is due.
TEST_F(MonitoringEngineTest, SleepsUntilTheNextSessionIsDueAtMostFiftyMilliseconds) {
    struct Row {
        const char* name;
        std::optional<std::uint64_t> interval_ms;  // none: no session
        bool active;
        std::chrono::nanoseconds sleep;
    };
    // Traces: a session polled now with a 30 ms interval is due in 30 ms, slept in full; at 200 ms
    // it is capped at 50 ms; at kMaxInterval the due time saturates and the cap still gives 50 ms.
    const Row rows[] = {
        {"no session", std::nullopt, true, 100ms},
        {"only a paused session", 30, false, 100ms},
        {"due in 30 ms", 30, true, 30ms},
        {"due in 200 ms", 200, true, 50ms},
        {"due past the end of the clock", kMaxInterval, true, 50ms},
    };
    for (const auto& row : rows) {
        // Cleared so each row's session is the only one.
        sessions->with([](auto& map) { map.clear(); });
        clock->sleeps.clear();
        if (row.interval_ms) {
            // Last poll given as now, so the session is due one whole interval from now and is not
            // polled this turn.
            add(config("s", device_a.port(), 1, "holding_registers", 0, 2, *row.interval_ms), clock->now());
            sessions->with([&](auto& map) { map.at("s").is_active = row.active; });
        }
        engine.turn();
        EXPECT_EQ(clock->sleeps, std::vector<std::chrono::nanoseconds>{row.sleep}) << row.name;
    }
    EXPECT_TRUE(app->events().empty());
    EXPECT_TRUE(console->out_lines.empty());
    // Five turns that poll nothing leave turn_counter at 0, and no request reaches the device.
    EXPECT_EQ(engine.turn_counter(), 0u);
    EXPECT_EQ(device_a.request_count(), 0u);
}

TEST_F(MonitoringEngineTest, SessionsOfOneDeviceShareAConnectionAndABatch) {
    // 65535 checks that a full 16-bit word is reported unsigned and as 0xFFFF.
    device_a.set_holding_registers(1, 0, {10, 65535});
    device_a.set_holding_registers(2, 0, {7, 8});
    device_b.set_coils(1, 4, {true, false, true});
    add(config("a1", device_a.port(), 1));
    add(config("a2", device_a.port(), 2));
    add(config("b1", device_b.port(), 1, "coils", 4, 3));
    // The due instant of a1; after polling, last_poll should equal it, not the later instant the
    // read ended.
    const MonoTime a1_due = clock->now();

    engine.turn();

    auto events = app->take_events();
    // One batch per device: device_a's two sessions share one event and device_b's single session
    // gets the other; their order is not fixed, hence the multiset.
    ASSERT_EQ(events.size(), 2u);
    std::multiset<std::size_t> batch_sizes;
    for (const auto& e : events) {
        EXPECT_EQ(e.name, "monitoring-updates-batch");
        batch_sizes.insert(e.payload.size());
    }
    EXPECT_EQ(batch_sizes, (std::multiset<std::size_t>{1, 2}));
    auto updates = updates_by_session(events);
    const auto ts = std::to_string(kWallStart);
    EXPECT_EQ(json::dump_compact(updates["a1"]), R"({"session_id":"a1","timestamp":)" + ts +
                                                     R"(,"values":[10,65535],"hex_values":["0x000A","0xFFFF"],"success":true,"error":null})");
    EXPECT_EQ(json::dump_compact(updates["a2"]), R"({"session_id":"a2","timestamp":)" + ts +
                                                     R"(,"values":[7,8],"hex_values":["0x0007","0x0008"],"success":true,"error":null})");
    EXPECT_EQ(json::dump_compact(updates["b1"]), R"({"session_id":"b1","timestamp":)" + ts +
                                                     R"(,"values":[1,0,1],"hex_values":null,"success":true,"error":null})");

    // Each read carries its own session's unit id, over one connection per device.
    std::multiset<int> units;
    for (const auto& r : device_a.requests()) units.insert(r.unit_id);
    EXPECT_EQ(units, (std::multiset<int>{1, 2}));
    EXPECT_EQ(device_a.connections_accepted(), 1u);
    // Two pooled connections, one per device, although device_a served two sessions.
    EXPECT_EQ(pooled(), 2u);

    // Written back: values, the next slot of the fixed-rate schedule, the traffic log.
    auto a1 = session("a1");
    EXPECT_EQ(a1.last_values, (std::vector<std::uint16_t>{10, 65535}));
    EXPECT_TRUE(a1.last_poll == a1_due);
    ASSERT_EQ(a1.modbus_logs.size(), 2u);
    EXPECT_EQ(a1.modbus_logs[0].direction, "Tx");
    // A Modbus TCP request: transaction 1, protocol 0, length 6, unit 1, function 3, start 0,
    // count 2.
    EXPECT_EQ(a1.modbus_logs[0].hex_string, "00 01 00 00 00 06 01 03 00 00 00 02");
    EXPECT_EQ(a1.modbus_logs[1].direction, "Rx");
    // The reply: length 7 covers unit, function, byte count 4 and the two words 000A and FFFF.
    EXPECT_EQ(a1.modbus_logs[1].hex_string, "00 01 00 00 00 07 01 03 04 00 0A FF FF");
    EXPECT_EQ(a1.modbus_logs[1].session_data,
              (SessionData{"holding_registers", 0, 2, {10, 65535}, std::vector<std::string>{"0x000A", "0xFFFF"}}));
    auto b1 = session("b1");
    // Coil reply: byte count 1 and byte 0x05, whose low bits 1, 0, 1 are coils 4, 5 and 6.
    EXPECT_EQ(b1.modbus_logs.at(1).hex_string, "00 01 00 00 00 04 01 01 01 05");
    EXPECT_EQ(b1.modbus_logs.at(1).session_data->hex_values, std::nullopt);

    // A fast turn is padded to 1 ms; the next polls reuse the pooled connections.
    EXPECT_EQ(clock->sleeps.back(), 1ms);
    // After the 1 ms pad, 100 ms more puts fake time past each session's next slot at 100 ms.
    clock->advance(100ms);
    engine.turn();
    EXPECT_EQ(app->take_events().size(), 2u);
    EXPECT_EQ(device_a.connections_accepted(), 1u);
    EXPECT_EQ(device_b.connections_accepted(), 1u);
    // Both turns polled, so the counter is 2.
    EXPECT_EQ(engine.turn_counter(), 2u);
}

// Each row polls 51 times at a 1 ms interval; every tenth consecutive error prints a count, and
// the 51st pauses the session with one more line.
TEST_F(MonitoringEngineTest, FailedReadsAreCountedAndTheFiftyFirstDisablesTheSession) {
    struct Row {
        const char* name;
        std::string reg_type;
        std::string error;
        std::size_t log_entries_per_read;
    };
    const Row rows[] = {
        {"exception reply", "holding_registers", "Modbus read error: modbus exception: IllegalDataAddress", 2},
        {"unknown register type", "Coils", "Invalid register type", 0},
    };
    // Set once for both rows: every request to device_a gets exception 2, IllegalDataAddress.
    device_a.set_fault(Fault{.exception_code = 2});
    for (const auto& row : rows) {
        console->out_lines.clear();
        device_a.clear_requests();
        // Discards events left from the previous row.
        app->take_events();
        // Same id in each row, so the second row's session replaces the paused one and its error
        // count starts again at 0.
        add(config("s", device_a.port(), 1, row.reg_type, 500, 2, 1));
        std::vector<std::string> expected_lines;
        for (int poll = 1; poll <= 51; ++poll) {
            engine.turn();  // pads to 1 ms, which makes the next poll due
            // Built as the turns go, so after poll 10 exactly one count line should already be
            // printed.
            if (poll % 10 == 0) expected_lines.push_back("Session s has " + std::to_string(poll) + " consecutive errors");
            if (poll == 10) {
                EXPECT_EQ(console->out_lines, expected_lines) << row.name;
            }
        }
        expected_lines.push_back("Disabled session s due to too many errors (51)");
        EXPECT_EQ(console->out_lines, expected_lines) << row.name;

        auto s = session("s");
        EXPECT_FALSE(s.is_active) << row.name;
        EXPECT_EQ(s.consecutive_errors, 51u) << row.name;
        // An exception reply still logs its request and reply, two entries per read.
        EXPECT_EQ(s.modbus_logs.size(), 51 * row.log_entries_per_read) << row.name;
        auto events = app->take_events();
        // Each failed poll emits its own update, 51 in all.
        ASSERT_EQ(events.size(), 51u) << row.name;
        // The last turn emitted and then slept its 1 ms pad, so the timestamp is one below the
        // current wall time.
        EXPECT_EQ(json::dump_compact(events.back().payload[0]),
                  R"({"session_id":"s","timestamp":)" + std::to_string(clock->wall_millis() - 1) +
                      R"(,"values":[],"hex_values":null,"success":false,"error":")" + row.error + "\"}")
            << row.name;

        // Paused now: not polled again.
        engine.turn();
        EXPECT_TRUE(app->events().empty()) << row.name;
    }
    // The exception replies left the connection healthy and pooled; the bad type sent nothing.
    EXPECT_EQ(device_a.connections_accepted(), 1u);
    EXPECT_EQ(device_a.request_count(), 0u);
    EXPECT_EQ(pooled(), 1u);
}

TEST_F(MonitoringEngineTest, ABrokenOrSilentConnectionIsDiscardedAndReopened) {
    struct Row {
        const char* name;
        Fault fault;
    };
    const Row rows[] = {
        {"device drops the connection", Fault{.drop_connection = true}},
        {"device never answers (bounded wait)", Fault{.silent = true}},
    };
    // Pool key and console text use "host:port".
    const std::string key = "127.0.0.1:" + std::to_string(device_a.port());
    std::size_t connections = 0;
    for (const auto& row : rows) {
        console->out_lines.clear();
        device_a.clear_faults();
        device_a.clear_requests();
        device_a.set_fault(row.fault, 1);
        // Each row starts without a pooled connection, so the count of new connections per row is
        // exact.
        transports->with([](auto& pool) { pool.clear(); });
        add(config("a1", device_a.port(), 1));
        add(config("a2", device_a.port(), 2));

        engine.turn();

        auto events = app->take_events();
        ASSERT_EQ(events.size(), 1u) << row.name;
        // a1's failure does not stop the turn: a2 is still read and both go out in one batch.
        EXPECT_EQ(events[0].payload.size(), 2u) << row.name;  // the rest of the group is still read
        auto updates = updates_by_session(events);
        EXPECT_FALSE(updates["a1"]["success"].get<bool>());
        const auto error = updates["a1"]["error"].get<std::string>();
        // rfind with position 0 checks that the error starts with this prefix.
        EXPECT_EQ(error.rfind("Modbus read error: I/O error: ", 0), 0u) << error;
        ASSERT_FALSE(console->out_lines.empty());
        // First line names the failure, last announces dropping the connection from the pool.
        EXPECT_EQ(console->out_lines.front(), "Connection error detected for " + key + ": " + error + " - will reset connection");
        EXPECT_EQ(console->out_lines.back(),
                  "Discarding unhealthy connection for " + key + " - will create fresh connection on next poll");
        EXPECT_EQ(pooled(), 0u) << row.name;
        // A session read after the failure goes over a new connection, and is answered.
        EXPECT_TRUE(updates["a2"]["success"].get<bool>()) << row.name;
        const auto order = device_a.requests();
        ASSERT_EQ(order.size(), 2u);
        // Read order within a group is not fixed: if a1, whose read fails, went first, its
        // connection was dropped and a2 needed a second one; if a2 went first, one connection
        // served both.
        const bool a2_after_a1 = order[0].unit_id == 1;
        connections += a2_after_a1 ? 2 : 1;
        EXPECT_EQ(device_a.connections_accepted(), connections) << row.name;

        // The next poll opens a fresh connection and succeeds.
        device_a.clear_faults();
        clock->advance(100ms);
        engine.turn();
        for (const auto& [id, update] : updates_by_session(app->take_events())) EXPECT_TRUE(update["success"].get<bool>()) << id;
        EXPECT_EQ(device_a.connections_accepted(), ++connections) << row.name;
        EXPECT_EQ(pooled(), 1u) << row.name;
        // a2's success keeps its error count at 0.
        EXPECT_EQ(session("a2").consecutive_errors, 0u);
    }
}

// A register reply frame for the request's unit and function, with its own
// transaction id and words.
std::vector<std::uint8_t> reply_frame(std::uint16_t transaction_id, const pellorin::testing::ReceivedRequest& request,
                                      const std::vector<std::uint16_t>& words) {
    // The length field counts unit, function and byte count (3) plus two bytes per word; two words
    // give length 7 and a 13-byte frame.
    const auto length = static_cast<std::uint16_t>(3 + 2 * words.size());
    std::vector<std::uint8_t> frame{std::uint8_t(transaction_id >> 8), std::uint8_t(transaction_id), 0, 0,
                                    std::uint8_t(length >> 8), std::uint8_t(length), request.unit_id,
                                    request.function_code, std::uint8_t(2 * words.size())};
    for (auto w : words) {
        frame.push_back(std::uint8_t(w >> 8));
        frame.push_back(std::uint8_t(w));
    }
    return frame;
}

std::uint16_t transaction_of(const pellorin::testing::ReceivedRequest& request) {
    // The transaction id is the first two bytes, big-endian.
    return static_cast<std::uint16_t>(request.frame[0] << 8 | request.frame[1]);
}

TEST_F(MonitoringEngineTest, AnOutOfStepConnectionIsReopenedAndNoStaleReplyIsReported) {
    // Each row spoils the first reply on a connection; the device's true words are 10 and 20.
    using pellorin::testing::ReceivedRequest;
    using pellorin::testing::Response;
    struct Row {
        const char* name;
        std::function<void(const ReceivedRequest&, Response&)> spoil;
        const char* first_error;  // nothing: the first poll itself succeeds
    };
    // Words the device never holds, so any stale reply that leaked into a result would show as
    // 999.
    const std::vector<std::uint16_t> stale{999, 999};
    const Row rows[] = {
        {"a reply for another transaction comes first",
         [&](const ReceivedRequest& r, Response& out) {
             auto wrong = reply_frame(transaction_of(r) + 1, r, stale);
             out.frame.insert(out.frame.begin(), wrong.begin(), wrong.end());
         },
         "Modbus read error: invalid response"},
        {"wrong protocol id",
         [](const ReceivedRequest&, Response& out) { out.frame[3] = 1; },
         "Modbus read error: invalid response"},
        {"length field two bytes short",
         [](const ReceivedRequest&, Response& out) { out.frame[5] -= 2; },
         "Modbus read error: invalid response"},
        {"stray bytes after a good reply",
         [](const ReceivedRequest&, Response& out) { out.frame.push_back(0x42); },
         nullptr},
        {"a stale frame after a good reply that matches the next transaction",
         [&](const ReceivedRequest& r, Response& out) {
             // A full frame carrying the next poll's transaction id: reusing this connection would
             // make that poll read 999, 999.
             auto next = reply_frame(transaction_of(r) + 1, r, stale);
             out.frame.insert(out.frame.end(), next.begin(), next.end());
         },
         nullptr},
    };
    device_a.set_holding_registers(1, 0, {10, 20});
    const std::string key = "127.0.0.1:" + std::to_string(device_a.port());
    std::size_t connections = device_a.connections_accepted();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        console->out_lines.clear();
        app->take_events();
        transports->with([](auto& pool) { pool.clear(); });
        sessions->with([](auto& map) { map.clear(); });
        // Atomic because the hook runs on the device's thread; only the first reply in a row is
        // spoilt.
        std::atomic<int> replies{0};
        device_a.set_hook([&](const ReceivedRequest& r, Response& out) {
            if (replies++ == 0) row.spoil(r, out);
        });
        // Interval 100 ms, so each 100 ms advance below makes exactly one more poll due.
        add(config("s", device_a.port(), 1, "holding_registers", 0, 2, 100));

        engine.turn();  // the spoilt reply
        auto first = app->take_events();
        ASSERT_EQ(first.size(), 1u);
        const auto& update = first[0].payload.at(0);
        if (row.first_error) {
            EXPECT_FALSE(update["success"].get<bool>());
            EXPECT_EQ(update["error"], row.first_error);
            // An invalid reply counts as one consecutive error and prints only the discard line,
            // without the connection-error line an I/O error gives.
            EXPECT_EQ(session("s").consecutive_errors, 1u);
            EXPECT_EQ(console->out_lines,
                      std::vector<std::string>{"Discarding unhealthy connection for " + key +
                                               " - will create fresh connection on next poll"});
            EXPECT_EQ(pooled(), 0u);
        } else {
            EXPECT_TRUE(update["success"].get<bool>());
            EXPECT_EQ(update["values"], (json::Json{10, 20}));
        }

        // The next polls read the true words over a new connection; nothing is retried.
        for (int poll = 0; poll < 2; ++poll) {
            clock->advance(100ms);
            engine.turn();
            auto events = app->take_events();
            ASSERT_EQ(events.size(), 1u);
            EXPECT_TRUE(events[0].payload.at(0)["success"].get<bool>()) << events[0].payload.dump();
            EXPECT_EQ(events[0].payload.at(0)["values"], (json::Json{10, 20}));
        }
        // Three replies for three polls: no read is sent twice.
        EXPECT_EQ(replies.load(), 3);
        // Two connections in each row, also in the rows whose first poll succeeded, so a
        // connection that carried extra bytes is not used for the next poll.
        connections += 2;
        EXPECT_EQ(device_a.connections_accepted(), connections);
        EXPECT_EQ(pooled(), 1u);
        // A successful poll resets the error count.
        EXPECT_EQ(session("s").consecutive_errors, 0u);
        device_a.set_hook(nullptr);
    }
}

TEST_F(MonitoringEngineTest, ARefusingDeviceIsRetriedOneIntervalLater) {
    const auto port = refusing_port();
    std::string refused;
    // Opens a transport directly to capture the exact connect error text the engine is expected to
    // report.
    try {
        modbus::TransportOptions options;
        options.port = port;
        modbus::Transport::open("127.0.0.1", options);
    } catch (const modbus::ConnectError& e) {
        refused = e.what();
    }
    ASSERT_FALSE(refused.empty());
    add(config("r1", port, 1));
    add(config("r2", port, 2));
    const MonoTime due = clock->now();

    engine.turn();

    auto events = app->take_events();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& e : events) {
        // A failed connect sends each session's result as its own single event, not as a batch.
        EXPECT_EQ(e.name, "monitoring-update");
        EXPECT_EQ(e.payload["success"], false);
        EXPECT_EQ(e.payload["error"], refused);
        EXPECT_TRUE(e.payload["values"].empty());
    }
    for (const char* id : {"r1", "r2"}) {
        auto s = session(id);
        // Connect failures are not counted as consecutive errors and log no traffic, since nothing
        // was sent.
        EXPECT_EQ(s.consecutive_errors, 0u);
        EXPECT_TRUE(s.modbus_logs.empty());
        // last_poll set to the due instant pushes the retry one interval on instead of hammering
        // the refusing port every turn.
        EXPECT_TRUE(s.last_poll == due);  // its next poll is one interval on
    }
    EXPECT_EQ(pooled(), 0u);

    // Not retried on the next turn, but one interval later.
    engine.turn();
    // The second turn comes after only the short pad, so nothing is due yet.
    EXPECT_TRUE(app->events().empty());
    clock->advance(100ms);
    engine.turn();
    EXPECT_EQ(app->take_events().size(), 2u);
}

// With interval 100 and last poll 350 ms back, the session is 250 ms behind: the first turn polls
// at 0 and sets the last poll to 0, dropping the missed slots; sleeps are then the 1 ms pad, 50 ms
// (the cap), 49 ms to reach 100, and the pad after the poll at 100.
TEST_F(MonitoringEngineTest, ASessionBehindItsScheduleIsPolledOnceThenOneIntervalOn) {
    // The turns it missed are dropped, whether the device answered or not.
    struct Row {
        const char* name;
        std::uint16_t port;
        const char* event;
    };
    const Row rows[] = {
        {"answering device", device_a.port(), "monitoring-updates-batch"},
        {"refusing device", refusing_port(), "monitoring-update"},
    };
    for (const auto& row : rows) {
        sessions->with([](auto& map) { map.clear(); });
        app->take_events();
        clock->sleeps.clear();
        const MonoTime start = clock->now();
        // last_poll is 350 ms before start, so the 100 ms schedule missed its slots at 50, 150 and
        // 250 ms before start.
        add(config("s", row.port, 1, "holding_registers", 0, 2, 100), minus_millis(start, 350));

        for (int turn = 0; turn < 4; ++turn) engine.turn();

        auto events = app->take_events();
        ASSERT_EQ(events.size(), 2u) << row.name;
        for (const auto& e : events) EXPECT_EQ(e.name, row.event) << row.name;
        EXPECT_EQ(clock->sleeps, (std::vector<std::chrono::nanoseconds>{1ms, 50ms, 49ms, 1ms})) << row.name;
        EXPECT_TRUE(session("s").last_poll == plus_millis(start, 100)) << row.name;
    }
}

// The issue's cases: a device silent for a while (each read there takes the
// engine's 3 s bound and fails), then answering; and a device that answers
// every read late, or slowly but in time.
TEST_F(MonitoringEngineTest, AfterALateOrFailedPollTheNextIsDueOneIntervalAfterItEnds) {
    using pellorin::testing::ReceivedRequest;
    using pellorin::testing::Response;
    // A failed read advances the clock 3000 ms inside the hook, so with 200 ms intervals the trace
    // is 0, 3200 (3000 + 200), 6400, 9600, and from 9600, past 7 s, answered reads every 200 ms.
    struct Row {
        const char* name;
        std::uint64_t interval_ms;
        std::chrono::milliseconds silent_until;  // reads sent before this fail after 3 s
        std::chrono::milliseconds answer_time;   // reads sent after it are answered after this
        std::chrono::milliseconds horizon;
        std::vector<std::int64_t> request_times_ms;
    };
    const Row rows[] = {
        {"silent 7 s, 200 ms interval", 200, 7000ms, 0ms, 11000ms,
         {0, 3200, 6400, 9600, 9800, 10000, 10200, 10400, 10600, 10800}},
        {"silent 18 s, 1 s interval", 1000, 18000ms, 0ms, 23000ms, {0, 4000, 8000, 12000, 16000, 20000, 21000, 22000}},
        {"answers after 300 ms, 200 ms interval", 200, 0ms, 300ms, 2000ms, {0, 500, 1000, 1500}},
        {"answers after 150 ms, 200 ms interval (keeps up)", 200, 0ms, 150ms, 1000ms, {0, 200, 400, 600, 800}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sessions->with([](auto& map) { map.clear(); });
        const MonoTime start = clock->now();
        std::vector<std::int64_t> request_times_ms;
        // Records each request's fake time in whole ms from start, then either fails it after 3 s
        // by dropping the connection or answers after answer_time.
        device_a.set_hook([&](const ReceivedRequest&, Response& out) {
            const auto at = std::chrono::milliseconds(whole_millis_between(start, clock->now()));
            request_times_ms.push_back(at.count());
            if (at < row.silent_until) {
                clock->advance(3000ms);
                out.drop_connection = true;
            } else {
                clock->advance(row.answer_time);
            }
        });
        add(config("s", device_a.port(), 1, "holding_registers", 0, 4, row.interval_ms));

        while (clock->now() < start + std::chrono::nanoseconds(row.horizon).count()) engine.turn();

        EXPECT_EQ(request_times_ms, row.request_times_ms);
        // Never more than one request per interval over any 2 s.
        std::ptrdiff_t most_in_two_seconds = 0;
        for (auto from = request_times_ms.begin(); from != request_times_ms.end(); ++from)
            most_in_two_seconds = std::max(most_in_two_seconds, std::lower_bound(from, request_times_ms.end(), *from + 2000) - from);
        // E.g. a 200 ms interval allows at most 10 requests in any 2 s window.
        EXPECT_LE(most_in_two_seconds, static_cast<std::ptrdiff_t>(2000 / row.interval_ms));
        device_a.set_hook(nullptr);
    }
}

// A group is late when any of its sessions is: all of them move on from its
// end, so sessions polled in one turn stay in one batch, also when they were
// due at different instants.
TEST_F(MonitoringEngineTest, SessionsPolledTogetherStayInOneBatchAfterALateGroup) {
    struct Row {
        const char* name;
        std::uint64_t a1_due_earlier_ms;            // than a2, both due when the turn comes
        // Read n takes reads[n]; once n passes the end, the last entry applies.
        std::vector<std::chrono::milliseconds> reads;  // the n-th read's time; the last one for the rest
        std::size_t batches;                           // in 1 s
    };
    const Row rows[] = {
        // The first read ends in time, the group after the next turn was due.
        {"due together, every read 60 ms", 0, {60ms}, 5},  // at 0, 220, 440, 660 and 880 ms
        // Late for a1 only (due 70 ms before the group ends), in time for a2 (due 100 ms after it began).
        {"due 30 ms apart, one read of 80 ms", 30, {79ms, 1ms}, 10},  // at 0, then every 100 ms from 180
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sessions->with([](auto& map) { map.clear(); });
        transports->with([](auto& pool) { pool.clear(); });
        app->take_events();
        std::size_t reads = 0;
        device_a.set_hook([&](const pellorin::testing::ReceivedRequest&, pellorin::testing::Response&) {
            // The index is clamped to the last entry.
            clock->advance(row.reads[std::min(reads++, row.reads.size() - 1)]);
        });
        const MonoTime start = clock->now();
        // a1's last poll is 100 + a1_due_earlier_ms back, so it is due that many ms before a2,
        // which is due at start.
        add(config("a1", device_a.port(), 1), minus_millis(start, 100 + row.a1_due_earlier_ms));
        add(config("a2", device_a.port(), 2), minus_millis(start, 100));

        while (clock->now() < plus_millis(start, 1000)) engine.turn();
        device_a.set_hook(nullptr);

        const auto events = app->take_events();
        EXPECT_EQ(events.size(), row.batches);
        // Every event holds both sessions' updates, never one alone.
        for (const auto& e : events) EXPECT_EQ(e.payload.size(), 2u);
    }
}

// Sessions due together stay in one batch whatever one of them is answered,
// and a device that keeps up keeps each session at its interval.
TEST_F(MonitoringEngineTest, SessionsDueTogetherStayTogetherWhateverTheirReplies) {
    using pellorin::testing::ReceivedRequest;
    using pellorin::testing::Response;
    // Keeps the 7-byte header, sets its length to 3 (unit, function, code), and appends the
    // function with its high bit set and the exception code.
    auto exception_reply = [](const ReceivedRequest& request, Response& out, std::uint8_t code) {
        out.frame.resize(7);
        out.frame[4] = 0;
        out.frame[5] = 3;
        out.frame.push_back(static_cast<std::uint8_t>(request.function_code | 0x80));
        out.frame.push_back(code);
    };
    struct Row {
        const char* name;
        // Unit 2's answer to its n-th request (from 0); every read takes 1 ms unless it says otherwise.
        std::function<void(const ReceivedRequest&, Response&, int)> unit_2;
        std::size_t batches;          // in 3 s
        std::int64_t mean_gap_ms;     // between one session's requests
    };
    // At 100 ms intervals 3 s gives 30 batches; when unit 2 takes 150 ms (149 here plus the hook's
    // 1 ms), the group of about 151 ms overruns its slot, so each next poll is 100 ms after the
    // group ends, about 251 ms apart, and 12 batches fit.
    const Row rows[] = {
        {"unit 2 answers an exception on every poll",
         [&](const ReceivedRequest& r, Response& out, int) { exception_reply(r, out, 2); }, 30, 100},
        {"unit 2 answers \"device busy\" once",
         [&](const ReceivedRequest& r, Response& out, int n) { if (n == 0) exception_reply(r, out, 6); }, 30, 100},
        {"unit 2 drops the connection once",
         [](const ReceivedRequest&, Response& out, int n) { out.drop_connection = n == 0; }, 30, 100},
        {"unit 2 answers in 150 ms",
         [&](const ReceivedRequest&, Response&, int) { clock->advance(149ms); }, 12, 251},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sessions->with([](auto& map) { map.clear(); });
        transports->with([](auto& pool) { pool.clear(); });
        app->take_events();
        const MonoTime start = clock->now();
        std::map<int, std::vector<std::int64_t>> request_ms;  // by unit
        // Each request costs 1 ms of fake time, so a group of two ends 2 ms after it starts,
        // within its 100 ms slot unless unit 2 adds more.
        device_a.set_hook([&](const ReceivedRequest& r, Response& out) {
            request_ms[r.unit_id].push_back(static_cast<std::int64_t>(whole_millis_between(start, clock->now())));
            clock->advance(1ms);
            // n counts unit 2's requests from 0, so a row can spoil only the first.
            if (r.unit_id == 2) row.unit_2(r, out, static_cast<int>(request_ms[2].size() - 1));
        });
        add(config("a1", device_a.port(), 1));
        add(config("a2", device_a.port(), 2));

        while (clock->now() < plus_millis(start, 3000)) engine.turn();
        device_a.set_hook(nullptr);

        const auto events = app->take_events();
        std::size_t both = 0;
        // Counts batches holding both sessions; equality with the total means no session was ever
        // emitted apart.
        for (const auto& e : events) both += e.name == "monitoring-updates-batch" && e.payload.size() == 2 ? 1 : 0;
        EXPECT_EQ(both, events.size());
        EXPECT_EQ(events.size(), row.batches);
        for (const auto& [unit, times] : request_ms) {
            ASSERT_GE(times.size(), 2u) << unit;
            // Mean gap is the span from first to last request over the number of gaps, checked
            // within 10%.
            const auto mean_gap = (times.back() - times.front()) / static_cast<std::int64_t>(times.size() - 1);
            EXPECT_NEAR(static_cast<double>(mean_gap), static_cast<double>(row.mean_gap_ms), row.mean_gap_ms * 0.1) << unit;
        }
    }
}

TEST_F(MonitoringEngineTest, FailedEmitsArePrintedAndTheEngineGoesOn) {
    // Every emit now fails with this message.
    app->fail_emits("window closed");
    add(config("ok", device_a.port(), 1));
    add(config("refused", refusing_port(), 1));
    engine.turn();
    std::multiset<std::string> expected{"Failed to emit batch monitoring updates: window closed",
                                        "Failed to emit monitoring error: window closed"};
    // One line for the batch from the answering device and one for the refused session's single
    // event; the turn still finishes.
    EXPECT_EQ(std::multiset<std::string>(console->err_lines.begin(), console->err_lines.end()), expected);
    // Values are written back although their emit failed.
    EXPECT_EQ(session("ok").last_values.size(), 2u);
}

TEST_F(MonitoringEngineTest, SessionWithTrafficLoggingOffIsPolledWithoutLogEntries) {
    add(config("s", device_a.port(), 1));
    // Turns the session's traffic logging off before it is polled.
    sessions->with([](auto& map) { map.at("s").logging_enabled = false; });
    engine.turn();
    EXPECT_EQ(app->events().size(), 1u);
    EXPECT_TRUE(session("s").modbus_logs.empty());
    EXPECT_EQ(session("s").last_values.size(), 2u);
}

TEST_F(MonitoringEngineTest, CleanUpEmptiesAPoolOfMoreThanTenButKeepsEverySession) {
    // 9 or 10 seeded connections plus the busy session's own give 10 or 11; only the pool of 11
    // exceeds the limit and is cleared.
    for (std::size_t others : {9u, 10u}) {
        SCOPED_TRACE(others);
        console->out_lines.clear();
        sessions->with([](auto& map) { map.clear(); });
        transports->with([&](auto& pool) {
            pool.clear();
            modbus::TransportOptions options;
            options.port = device_a.port();
            for (std::size_t i = 0; i < others; ++i)
                pool.emplace("10.0.0." + std::to_string(i) + ":502", modbus::Transport::open("127.0.0.1", options));
        });
        // A paused session whose last poll is over an hour back, and one that polls on every turn.
        add(config("old", device_a.port(), 1), minus_millis(clock->now(), 3'601'000));
        sessions->with([](auto& map) { map.at("old").is_active = false; });
        // A 1 ms interval makes this session poll on each turn, so every turn counts.
        add(config("busy", device_a.port(), 1, "holding_registers", 0, 2, 1));

        for (int turn = 1; turn < 1000; ++turn) engine.turn();
        // 999 polling turns leave the counter at 999, not yet cleaned.
        EXPECT_EQ(engine.turn_counter(), 999u);
        EXPECT_EQ(pooled(), others + 1);

        engine.turn();
        // The 1000th turn resets the counter to 0 and runs the cleanup.
        EXPECT_EQ(engine.turn_counter(), 0u);
        const bool cleared = others + 1 > 10;
        EXPECT_EQ(pooled(), cleared ? 0u : others + 1);
        EXPECT_EQ(console->out_lines, cleared ? std::vector<std::string>{"Cleared connection pool"} : std::vector<std::string>{});
        // Both sessions survive, including the paused one whose last poll is over an hour old.
        EXPECT_EQ(sessions->with([](auto& map) { return map.size(); }), 2u);
    }
}

TEST_F(MonitoringEngineTest, HugeIntervalsDoNotWrap) {
    // Made due at once by putting the last poll one whole interval back.
    add(config("s", device_a.port(), 1, "holding_registers", 0, 2, kMaxInterval));
    const MonoTime due = clock->now();
    engine.turn();
    EXPECT_EQ(app->take_events().size(), 1u);
    // The next slot is the due instant plus the interval, saturated at the end of the clock, not
    // wrapped into the past.
    EXPECT_TRUE(session("s").last_poll == due);
    clock->sleeps.clear();
    engine.turn();
    // With the next poll at the end of the clock, the sleep is the 50 ms cap and nothing is
    // polled.
    EXPECT_EQ(clock->sleeps, std::vector<std::chrono::nanoseconds>{50ms});
    EXPECT_TRUE(app->events().empty());
}

TEST(MonitoringClock, SaturatingArithmetic) {
    const MonoTime now = mono_now();
    // Subtracting and then adding the largest interval returns the same instant.
    EXPECT_TRUE(plus_millis(minus_millis(now, kMaxInterval), kMaxInterval) == now);
    // The span from that far-back instant is the whole interval; with 1 ms more it stays clamped
    // at the maximum.
    EXPECT_EQ(whole_millis_between(minus_millis(now, kMaxInterval), now), kMaxInterval);
    EXPECT_EQ(whole_millis_between(minus_millis(now, kMaxInterval), now + kNanosPerMilli), kMaxInterval);
    // A backward span gives 0, not a wrapped value.
    EXPECT_EQ(whole_millis_between(now, now - 1), 0u);
    // 2 ms minus 1 ns rounds down to 1 whole ms.
    EXPECT_EQ(whole_millis_between(now, now + 2 * kNanosPerMilli - 1), 1u);

    const auto epoch = std::chrono::system_clock::time_point{};
    // Times before the epoch clamp to 0, and 1500.999 ms truncates to 1500.
    EXPECT_EQ(wall_millis(epoch - std::chrono::seconds(1)), 0u);
    EXPECT_EQ(wall_millis(epoch + 1500ms + std::chrono::microseconds(999)), 1500u);
}

}  // namespace

// Checks that a result is dropped when its session was removed, or replaced under the same id,
// while its read was in flight.
TEST_F(MonitoringEngineTest, AResultReachesOnlyTheStartOfTheSessionThatSentIt) {
    // While the engine waits on device A, session X is removed and started
    // again under the same id on device B (or only removed): A's late answer
    // belongs to neither.
    for (bool started_again : {true, false}) {
        SCOPED_TRACE(started_again ? "started again" : "removed");
        FakeDevice old_device, new_device;
        old_device.set_holding_registers(1, 0, {0xDEAD});
        new_device.set_holding_registers(1, 0, {0x0B0B});
        // sessions->start is used here rather than add, so the remove and start in the hook go
        // through the same calls a user would make.
        sessions->start(config("X", old_device.port(), 1, "holding_registers", 0, 1));
        // Made due now by putting its last poll one interval back.
        sessions->with([&](auto& map) { map.at("X").last_poll = minus_millis(clock->now(), 100); });
        old_device.set_hook([&](const pellorin::testing::ReceivedRequest&, pellorin::testing::Response&) {
            // Runs on the device's thread while the engine waits for this reply.
            sessions->remove("X");
            if (started_again) sessions->start(config("X", new_device.port(), 1, "holding_registers", 0, 1));
        });

        engine.turn();

        // The old device's answer is neither emitted for the removed session nor for the new one
        // under the same id.
        EXPECT_TRUE(updates_by_session(app->take_events()).empty());
        if (!started_again) continue;
        auto x = session("X");
        // The new start is untouched by the old read: no values, no logs, no errors.
        EXPECT_TRUE(x.last_values.empty());
        EXPECT_TRUE(x.modbus_logs.empty());
        EXPECT_EQ(x.consecutive_errors, 0u);

        // The new start is polled and answered as its own.
        sessions->with([&](auto& map) { map.at("X").last_poll = minus_millis(clock->now(), 100); });
        engine.turn();
        auto updates = updates_by_session(app->take_events());
        ASSERT_EQ(updates.count("X"), 1u);
        EXPECT_EQ(updates["X"]["values"], json::Json::array({0x0B0B}));
        EXPECT_EQ(session("X").last_values, std::vector<std::uint16_t>{0x0B0B});
        // Removed so the next loop pass starts without an X.
        sessions->remove("X");
    }
}

TEST_F(MonitoringEngineTest, AResultOfABlockChangedWhileItWasReadGoesNowhere) {
    // The block's start or size changes while the device answers the read of
    // the old one: those values belong to other registers. The new block is
    // read on the next turn.
    struct Case { const char* what; MonitoringSessionUpdates updates; std::vector<std::uint16_t> next; };
    const Case cases[] = {
        {"start moved", {.start_address = 2}, {3, 4}},
        {"count changed", {.count = 3}, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDevice device;
        device.set_holding_registers(1, 0, {1, 2, 3, 4});
        sessions->start(config("X", device.port(), 1, "holding_registers", 0, 2));
        sessions->with([&](auto& map) { map.at("X").last_poll = minus_millis(clock->now(), 100); });
        bool changed = false;
        device.set_hook([&](const pellorin::testing::ReceivedRequest&, pellorin::testing::Response&) {
            // std::exchange makes the update happen only on the first request, so the second
            // turn's read is left alone.
            if (!std::exchange(changed, true)) sessions->update("X", c.updates);
        });

        engine.turn();
        // Values for registers 0 and 1 no longer match the block, so nothing is emitted or stored.
        EXPECT_TRUE(updates_by_session(app->take_events()).empty());
        EXPECT_TRUE(session("X").last_values.empty());

        sessions->with([&](auto& map) { map.at("X").last_poll = minus_millis(clock->now(), 100); });
        engine.turn();
        auto updates = updates_by_session(app->take_events());
        ASSERT_EQ(updates.count("X"), 1u);
        // Start 2, count 2 reads {3, 4}; start 0, count 3 reads {1, 2, 3}.
        EXPECT_EQ(updates["X"]["values"], json::Json(c.next));
        sessions->remove("X");
    }
}
