// The monitoring engine against fake devices on loopback: polls achieved
// against those scheduled, the engine thread's CPU time per poll, and how late
// each request reaches its device after its due instant. The anchors are the
// bare request loop of the client, tight and paced, on the first of the
// engine's own devices; the idle engine's CPU share is measured too. Every
// figure is the median of several runs, with its spread.
#include "engine_cpu.hpp"
#include "monitoring/monitoring_manager.hpp"
#include "support/fake_device.hpp"
#include "repetitions.hpp"

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

using namespace pellorin;
using namespace std::chrono_literals;
using pellorin::testing::FakeDevice;
using pellorin::testing::ReceivedRequest;
using pellorin::testing::Response;

namespace {

constexpr std::uint16_t kRegisterCount = 10;

class CountingHandle : public AppHandle {
public:
    void emit(const std::string&, const json::Json& payload) override { events += payload.is_array() ? 1 : 0; }
    void exit(int) override {}
    std::atomic<std::size_t> events{0};
};

double thread_cpu_seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

MonoTime steady_now() { return mono_now(); }

// Arrival instants of each session's requests, keyed by (device port, start address).
class Arrivals {
public:
    void watch(FakeDevice& device) {
        const std::uint16_t port = device.port();
        device.set_recording(false);
        device.set_hook([this, port](const ReceivedRequest& request, Response&) {
            const MonoTime now = steady_now();
            const std::uint16_t address = static_cast<std::uint16_t>(request.frame[8] << 8 | request.frame[9]);
            std::lock_guard lock(mutex_);
            times_[{port, address}].push_back(now);
        });
    }
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::vector<MonoTime>> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(times_, {});
    }

private:
    std::mutex mutex_;
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::vector<MonoTime>> times_;
};

// The devices the engine polls, kept for the whole run and shared with the
// anchors, so both talk to the same peers (arrival notes included).
constexpr std::size_t kEngineDevices = 10;

struct EngineDevices {
    Arrivals arrivals;  // outlives the devices whose hooks write to it
    std::vector<std::unique_ptr<FakeDevice>> devices;

    EngineDevices() {
        for (std::size_t d = 0; d < kEngineDevices; ++d) {
            devices.push_back(std::make_unique<FakeDevice>());
            arrivals.watch(*devices.back());
        }
    }
};

EngineDevices& engine_devices() {
    static EngineDevices instance;
    return instance;
}

struct EngineRun {
    std::shared_ptr<CountingHandle> app = std::make_shared<CountingHandle>();
    std::shared_ptr<SessionMap> sessions = std::make_shared<SessionMap>();
    std::shared_ptr<TransportPool> transports = std::make_shared<TransportPool>();
    std::atomic<bool> stop{false};
    std::thread thread;
    clockid_t cpu_clock{};

    void start() {
        thread = std::thread([this] { MonitoringManager(app, sessions, transports).run_until(stop); });
        pthread_getcpuclockid(thread.native_handle(), &cpu_clock);
    }
    ~EngineRun() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// args: device keys, sessions per key, interval in ms. The sessions of one
// device start together; the devices are spread evenly over one interval.
void engine_polling(benchmark::State& state) {
    const auto device_count = static_cast<std::size_t>(state.range(0));
    const auto per_device = static_cast<std::size_t>(state.range(1));
    const auto interval_ms = static_cast<std::uint64_t>(state.range(2));
    const auto window = 3s;
    const MonoTime interval = static_cast<MonoTime>(interval_ms) * kNanosPerMilli;

    auto& devices = engine_devices().devices;
    auto& arrivals = engine_devices().arrivals;
    if (device_count > devices.size()) {
        state.SkipWithError("more devices than the engine's set");
        return;
    }
    arrivals.take();  // requests of earlier benchmarks
    EngineRun run;
    std::map<std::pair<std::uint16_t, std::uint16_t>, MonoTime> first_due;
    const MonoTime start = steady_now() + 20 * kNanosPerMilli;
    run.sessions->with([&](auto& map) {
        for (std::size_t d = 0; d < device_count; ++d) {
            const MonoTime due = start + interval * static_cast<MonoTime>(d) / static_cast<MonoTime>(device_count);
            for (std::size_t s = 0; s < per_device; ++s) {
                MonitoringSession session;
                const auto address = static_cast<std::uint16_t>(s * kRegisterCount);
                session.config = {{"127.0.0.1", devices[d]->port(), static_cast<std::uint8_t>(1 + s), "holding_registers",
                                   address, kRegisterCount},
                                  "d" + std::to_string(d) + "s" + std::to_string(s),
                                  interval_ms,
                                  0};
                session.last_poll = due - interval;
                first_due[{devices[d]->port(), address}] = due;
                map.emplace(session.config.session_id, std::move(session));
            }
        }
    });

    std::size_t polls = 0;
    double cpu = 0;
    std::vector<double> lateness_us;
    for (auto _ : state) {
        run.start();
        std::this_thread::sleep_for(500ms);  // connections opened, schedule settled
        const MonoTime window_start = steady_now();
        // The engine's loop and the device threads it polls on.
        const double cpu_start = thread_cpu_seconds(run.cpu_clock) + bench::device_threads_cpu_seconds();
        std::this_thread::sleep_for(window);
        cpu = thread_cpu_seconds(run.cpu_clock) + bench::device_threads_cpu_seconds() - cpu_start;
        const MonoTime window_end = steady_now();
        run.stop = true;
        run.thread.join();

        for (const auto& [key, times] : arrivals.take()) {
            const MonoTime due0 = first_due.at(key);
            for (std::size_t k = 0; k < times.size(); ++k) {
                if (times[k] < window_start || times[k] >= window_end) continue;
                ++polls;
                const MonoTime due = due0 + interval * static_cast<MonoTime>(k);
                lateness_us.push_back(static_cast<double>(times[k] - due) / 1e3);
            }
        }
    }
    const double seconds = std::chrono::duration<double>(window).count();
    state.counters["polls_per_s"] = static_cast<double>(polls) / seconds;
    state.counters["scheduled_per_s"] = static_cast<double>(device_count * per_device) * 1000.0 / static_cast<double>(interval_ms);
    state.counters["cpu_us_per_poll"] = polls ? cpu * 1e6 / static_cast<double>(polls) : 0;
    state.counters["late_p50_us"] = percentile(lateness_us, 0.5);
    state.counters["late_p99_us"] = percentile(lateness_us, 0.99);
    state.counters["late_max_us"] = percentile(lateness_us, 1.0);
}

// A transport to the device with the engine's time limit.
modbus::Transport open_transport(const FakeDevice& device) {
    modbus::TransportOptions options;
    options.port = device.port();
    options.read_timeout = modbus::kBoundedResponseTimeout;
    return modbus::Transport::open("127.0.0.1", options);
}

// The anchor: one transport reading the first session's block in a tight loop.
void bare_request_loop(benchmark::State& state) {
    auto transport = open_transport(*engine_devices().devices[0]);
    clockid_t self{};
    pthread_getcpuclockid(pthread_self(), &self);
    const double cpu_start = thread_cpu_seconds(self);
    for (auto _ : state) benchmark::DoNotOptimize(transport.read_holding_registers(0, kRegisterCount));
    state.counters["cpu_us_per_request"] =
        (thread_cpu_seconds(self) - cpu_start) * 1e6 / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    engine_devices().arrivals.take();
}

// The same loop paced like the engine's second load: 10 reads every 10 ms,
// sleeping in between (the caches go cold between bursts, as the engine's do).
void paced_request_loop(benchmark::State& state) {
    auto transport = open_transport(*engine_devices().devices[0]);
    clockid_t self{};
    pthread_getcpuclockid(pthread_self(), &self);
    std::size_t requests = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double cpu_start = thread_cpu_seconds(self);
        auto next = std::chrono::steady_clock::now();
        for (int burst = 0; burst < 300; ++burst) {
            for (int i = 0; i < 10; ++i, ++requests)
                benchmark::DoNotOptimize(transport.read_holding_registers(0, kRegisterCount));
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
        cpu += thread_cpu_seconds(self) - cpu_start;
    }
    state.counters["cpu_us_per_request"] = cpu * 1e6 / static_cast<double>(requests);
    engine_devices().arrivals.take();
}

// No sessions: the engine's share of one core while it waits.
void idle_engine(benchmark::State& state) {
    EngineRun run;
    double share = 0;
    for (auto _ : state) {
        run.start();
        std::this_thread::sleep_for(300ms);  // past the thread's start-up
        const double cpu_start = thread_cpu_seconds(run.cpu_clock);
        std::this_thread::sleep_for(3s);
        share = (thread_cpu_seconds(run.cpu_clock) - cpu_start) / 3.0;
        run.stop = true;
        run.thread.join();
    }
    state.counters["core_share_pct"] = share * 100;
}

// The floor under the idle engine: a bare thread waking every 100 ms.
void idle_sleep_anchor(benchmark::State& state) {
    double share = 0;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::thread sleeper([&] {
            while (!stop) std::this_thread::sleep_for(100ms);
        });
        clockid_t clock{};
        pthread_getcpuclockid(sleeper.native_handle(), &clock);
        std::this_thread::sleep_for(300ms);
        const double cpu_start = thread_cpu_seconds(clock);
        std::this_thread::sleep_for(3s);
        share = (thread_cpu_seconds(clock) - cpu_start) / 3.0;
        stop = true;
        sleeper.join();
    }
    state.counters["core_share_pct"] = share * 100;
}

}  // namespace

BENCHMARK(engine_polling)
    ->ArgNames({"keys", "per_key", "interval_ms"})
    ->Args({10, 10, 100})
    ->Args({1, 10, 10})
    ->Iterations(1)
    ->Apply(pellorin::bench::repeated)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(bare_request_loop)->Apply(pellorin::bench::repeated)->Unit(benchmark::kMicrosecond);
BENCHMARK(paced_request_loop)->Iterations(1)->Apply(pellorin::bench::repeated)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(idle_engine)->Iterations(1)->Apply(pellorin::bench::repeated)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(idle_sleep_anchor)->Iterations(1)->Apply(pellorin::bench::repeated)->Unit(benchmark::kMillisecond)->UseRealTime();
