// The engine polls each device on a thread of its own: a silent device holds
// up only its own sessions, and the sessions of one device still share its
// connection in order. Real time and real threads.

#include "monitoring/monitoring_manager.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "support/fake_app_handle.hpp"
#include "support/fake_device.hpp"

using namespace pellorin;
using namespace std::chrono_literals;
using pellorin::testing::FakeAppHandle;
using pellorin::testing::FakeDevice;
using pellorin::testing::Fault;

namespace {

class LockedConsole : public EngineConsole {
public:
    void out(const std::string& line) override {
        std::lock_guard lock(mutex_);
        out_lines.push_back(line);
    }
    void err(const std::string& line) override {
        std::lock_guard lock(mutex_);
        err_lines.push_back(line);
    }
    std::vector<std::string> out_lines, err_lines;

private:
    std::mutex mutex_;
};

class IndependentDevicesTest : public ::testing::Test {
protected:
    // Sessions added together are due at the same instant: now.
    void add(const std::string& id, std::uint16_t port, std::uint8_t unit, std::uint64_t interval_ms) {
        MonitoringSession session;
        session.config = MonitoringConfig{{"127.0.0.1", port, unit, "holding_registers", 0, 2}, id, interval_ms, 0};
        session.last_poll = minus_millis(start, interval_ms);
        sessions->with([&](auto& map) { map.insert_or_assign(id, session); });
    }

    // Runs the engine until `done()` holds; returns once its groups have
    // finished. The bound only turns a hang into a failure.
    template <typename Done>
    void run_until(Done done, DeviceTimeLimits limits) {
        std::atomic<bool> stop{false};
        std::thread engine([&] {
            MonitoringManager(app, sessions, transports, std::make_shared<SystemClock>(), console, limits)
                .run_until(stop);
        });
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        while (!done() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(2ms);
        stop = true;
        engine.join();
        ASSERT_TRUE(done()) << "the engine never got there";
    }

    // Every update, as (session id, update), in the order they were emitted.
    std::vector<std::pair<std::string, json::Json>> emitted() const {
        std::vector<std::pair<std::string, json::Json>> out;
        for (const auto& e : app->events()) {
            if (e.name == "monitoring-updates-batch")
                for (const auto& u : e.payload) out.emplace_back(u["session_id"].get<std::string>(), u);
            else
                out.emplace_back(e.payload["session_id"].get<std::string>(), e.payload);
        }
        return out;
    }

    // Every update each session got, in the order they were emitted.
    std::map<std::string, std::vector<json::Json>> updates() const {
        std::map<std::string, std::vector<json::Json>> out;
        for (auto& [id, u] : emitted()) out[id].push_back(std::move(u));
        return out;
    }

    const MonoTime start = mono_now();
    std::shared_ptr<LockedConsole> console = std::make_shared<LockedConsole>();
    std::shared_ptr<FakeAppHandle> app = std::make_shared<FakeAppHandle>();
    std::shared_ptr<SessionMap> sessions = std::make_shared<SessionMap>();
    std::shared_ptr<TransportPool> transports = std::make_shared<TransportPool>();
};

TEST_F(IndependentDevicesTest, ASilentDeviceDelaysOnlyItsOwnSessions) {
    FakeDevice healthy, silent;
    healthy.set_holding_registers(1, 0, {1, 2});
    silent.set_fault(Fault{.silent = true});
    add("healthy", healthy.port(), 1, 50);
    add("silent", silent.port(), 1, 50);

    // Until the silent device's first poll has given up.
    run_until([&] { return updates().count("silent") > 0; }, DeviceTimeLimits{1000ms, 1000ms});

    // While that poll waited out its 1000 ms, the healthy session went on
    // being polled every 50 ms. Polled one after the other, the healthy device
    // would have had one update at most before the silent one's failure.
    const auto order = emitted();
    const auto first_silent = std::find_if(order.begin(), order.end(), [](const auto& e) { return e.first == "silent"; });
    const auto healthy_before = std::count_if(order.begin(), first_silent, [](const auto& e) { return e.first == "healthy"; });
    EXPECT_GE(healthy_before, 3);

    auto all = updates();
    const auto& h = all["healthy"];
    for (std::size_t i = 0; i < h.size(); ++i) {
        EXPECT_TRUE(h[i]["success"].get<bool>()) << h[i].dump();
        EXPECT_EQ(h[i]["values"], (json::Json{1, 2})) << h[i].dump();
        if (i > 0) {
            EXPECT_GE(h[i]["timestamp"].get<std::uint64_t>(), h[i - 1]["timestamp"].get<std::uint64_t>());
        }
    }

    // The silent device was asked once per time limit, never twice at once:
    // its second poll starts when the first gave up (at about 1000 ms).
    const auto& q = all["silent"];
    ASSERT_FALSE(q.empty());
    EXPECT_LE(q.size(), 2u);
    for (const auto& u : q) {
        EXPECT_FALSE(u["success"].get<bool>());
        EXPECT_EQ(u["error"], "Modbus read error: I/O error: connection timeout: no reply within 1000 ms");
    }
    EXPECT_GE(silent.request_count(), 1u);
    EXPECT_LE(silent.request_count(), 2u);
    EXPECT_EQ(healthy.connections_accepted(), 1u);
}

TEST_F(IndependentDevicesTest, SessionsOfOneDeviceStillShareItsConnectionAndBatch) {
    FakeDevice device;
    for (std::uint8_t unit = 1; unit <= 3; ++unit) {
        device.set_holding_registers(unit, 0, {unit, 0});
        add("s" + std::to_string(unit), device.port(), unit, 20);
    }

    run_until([&] { return app->events().size() >= 10; }, DeviceTimeLimits{1000ms, 1000ms});

    const auto events = app->events();
    ASSERT_GE(events.size(), 10u);
    for (const auto& e : events) {
        ASSERT_EQ(e.name, "monitoring-updates-batch");
        EXPECT_EQ(e.payload.size(), 3u);  // all three were due together, every time
        for (const auto& u : e.payload) EXPECT_TRUE(u["success"].get<bool>());
    }
    EXPECT_EQ(device.connections_accepted(), 1u);
    EXPECT_EQ(device.request_count(), 3 * events.size());
    EXPECT_TRUE(console->out_lines.empty());
}

// Real time puts a failed read's end after its due instant; sessions due
// together still share every batch.
TEST_F(IndependentDevicesTest, SessionsOfOneDeviceStayInOneBatchWhenOneIsAnsweredAnException) {
    struct Row {
        const char* name;
        std::optional<std::size_t> only_request;  // the exception answers only unit 2's request of this number
    };
    const Row rows[] = {{"on every poll", std::nullopt}, {"a single \"device busy\"", 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeDevice device;
        std::atomic<std::size_t> unit_2_requests{0};
        device.set_hook([&](const pellorin::testing::ReceivedRequest& r, pellorin::testing::Response& out) {
            if (r.unit_id != 2) return;
            const std::size_t n = unit_2_requests++;
            if (row.only_request && n != *row.only_request) return;
            out.frame.resize(7);
            out.frame[5] = 3;
            out.frame.push_back(static_cast<std::uint8_t>(r.function_code | 0x80));
            out.frame.push_back(row.only_request ? 6 : 2);
        });
        app->take_events();
        sessions->with([](auto& map) { map.clear(); });
        add("a1", device.port(), 1, 20);
        add("a2", device.port(), 2, 20);

        run_until([&] { return app->events().size() >= 15; }, DeviceTimeLimits{1000ms, 1000ms});

        const auto events = app->events();
        std::size_t both = 0;
        for (const auto& e : events) both += e.payload.size() == 2 ? 1 : 0;
        EXPECT_EQ(both, events.size());
        EXPECT_EQ(device.request_count(), 2 * events.size());
        device.set_hook(nullptr);
    }
}

TEST(DeviceWorkers, AKeyIsBusyUntilItsGroupReturnsAndIdleThreadsLeave) {
    // Idle threads leave after a second: long enough that none leaves before
    // the thread count is checked, even on a loaded machine.
    DeviceWorkers workers(1s);
    std::vector<std::string> busy;
    std::atomic<bool> release{false};
    workers.start("a:1", [&] {
        while (!release) std::this_thread::sleep_for(1ms);
    });
    const auto before_b = workers.busy_keys(busy);
    EXPECT_EQ(busy, std::vector<std::string>{"a:1"});
    workers.start("b:2", [] {});
    EXPECT_EQ(workers.thread_count(), 2u);  // one thread per group that would have waited

    // b finishes, a does not: the wait ends with b's finish, not at the end
    // of its span (the future's bound only turns a wait to the end into a failure).
    auto wait = std::async(std::launch::async, [&] { workers.wait_for_finish(before_b, 40s); });
    const bool ended = wait.wait_for(20s) == std::future_status::ready;
    const auto finished = workers.busy_keys(busy);
    release = true;
    ASSERT_TRUE(ended) << "the wait did not end when b finished";
    EXPECT_EQ(finished, before_b + 1);
    EXPECT_EQ(busy, std::vector<std::string>{"a:1"});
    for (int i = 0; i < 5000 && (workers.busy_keys(busy), !busy.empty()); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(busy.empty());

    for (int i = 0; i < 5000 && workers.thread_count() > 0; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(workers.thread_count(), 0u);
}

}  // namespace
