// One healthy device's session at 100 ms beside a device that accepts the
// connection and never answers (the engine's 3000 ms bound applies): the gaps
// between the healthy session's updates, as the front end receives them.
// Goal: p99 below 1.5 intervals. The anchors are the same engine polling its
// groups one after another on its own thread (the earlier schedule), with
// the silent device and without it (the engine's own jitter on this machine).
#include "monitoring/monitoring_manager.hpp"
#include "support/fake_device.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <mutex>
#include <thread>

using namespace pellorin;
using namespace std::chrono_literals;
using pellorin::testing::FakeDevice;
using pellorin::testing::Fault;

namespace {

// Notes when each update of the healthy session reaches the front end.
class ArrivalHandle : public AppHandle {
public:
    void emit(const std::string& event, const json::Json& payload) override {
        if (event != "monitoring-updates-batch") return;
        for (const auto& update : payload) {
            if (update["session_id"] != "healthy") continue;
            std::lock_guard lock(mutex_);
            arrivals_.push_back(mono_now());
            failures_ += update["success"].get<bool>() ? 0 : 1;
        }
    }
    void exit(int) override {}
    std::vector<MonoTime> arrivals() {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }
    std::size_t failures() {
        std::lock_guard lock(mutex_);
        return failures_;
    }

private:
    std::mutex mutex_;
    std::vector<MonoTime> arrivals_;
    std::size_t failures_ = 0;
};

class QuietConsole : public EngineConsole {
public:
    void out(const std::string&) override {}
    void err(const std::string&) override {}
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// arg: 0 each device on a thread of its own (the engine as built); 1 the
// groups one after another; 2 the groups one after another and no silent
// device at all.
void healthy_session_beside_silent_device(benchmark::State& state) {
    const auto polling = state.range(0) == 0 ? DevicePolling::Independent : DevicePolling::InTurn;
    const bool with_silent = state.range(0) != 2;
    constexpr std::uint64_t kIntervalMs = 100;
    const auto window = 12s;

    FakeDevice healthy, silent;
    healthy.set_recording(false);
    silent.set_recording(false);
    silent.set_fault(Fault{.silent = true});
    auto app = std::make_shared<ArrivalHandle>();
    auto sessions = std::make_shared<SessionMap>();
    auto transports = std::make_shared<TransportPool>();
    const MonoTime start = mono_now();
    sessions->with([&](auto& map) {
        for (auto [id, port] : {std::pair<std::string, std::uint16_t>{"healthy", healthy.port()}, {"silent", silent.port()}}) {
            if (id == "silent" && !with_silent) continue;
            MonitoringSession session;
            session.config = {{"127.0.0.1", port, 1, "holding_registers", 0, 10}, id, kIntervalMs, 0};
            session.last_poll = minus_millis(start, kIntervalMs);
            map.emplace(id, std::move(session));
        }
    });

    std::vector<double> gaps_ms;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::thread engine([&] {
            MonitoringManager(app, sessions, transports, std::make_shared<SystemClock>(),
                              std::make_shared<QuietConsole>(),
                              {modbus::kBoundedConnectTimeout, modbus::kBoundedResponseTimeout}, polling)
                .run_until(stop);
        });
        std::this_thread::sleep_for(500ms);
        const MonoTime from = mono_now();
        std::this_thread::sleep_for(window);
        const MonoTime to = mono_now();
        stop = true;
        engine.join();  // waits for the silent device's read in progress

        auto arrivals = app->arrivals();
        for (std::size_t i = 1; i < arrivals.size(); ++i)
            if (arrivals[i - 1] >= from && arrivals[i] < to)
                gaps_ms.push_back(static_cast<double>(arrivals[i] - arrivals[i - 1]) / 1e6);
    }
    state.counters["updates"] = static_cast<double>(gaps_ms.size() + 1);
    state.counters["failed_updates"] = static_cast<double>(app->failures());
    state.counters["gap_p50_ms"] = percentile(gaps_ms, 0.5);
    state.counters["gap_p99_ms"] = percentile(gaps_ms, 0.99);
    state.counters["gap_max_ms"] = percentile(gaps_ms, 1.0);
    state.counters["gap_p99_intervals"] = percentile(gaps_ms, 0.99) / static_cast<double>(kIntervalMs);
}

}  // namespace

BENCHMARK(healthy_session_beside_silent_device)
    ->ArgName("mode")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
