// Discovery on loopback against the fake device: a unit-id scan of 1-247 and
// a device range scan of 1-20, reported as the time per target beyond the
// fixed 50 ms pause, each the median of several scans with its spread; and
// a ping's latency next to a bare connect().
#include "discovery/device_scan.hpp"
#include "discovery/icmp_echo.hpp"
#include "discovery/ping.hpp"
#include "discovery/register_scan.hpp"
#include "support/fake_device.hpp"
#include "repetitions.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace pellorin;
using namespace pellorin::discovery;
using pellorin::testing::FakeDevice;
using Clock = std::chrono::steady_clock;

namespace {

// report_beyond_pause subtracts this figure once per target.
constexpr double kPauseMs = 50;  // after every unit id, in both scans

// This device is separate from the request benchmarks' shared one. It is started on first use and
// kept for the process. The static bool's comma-expression initializer runs once, turning
// recording off before the first reference is returned.
FakeDevice& device() {
    static FakeDevice instance;
    [[maybe_unused]] static const bool quiet = (instance.set_recording(false), true);
    return instance;
}

// Events are written out as the hosts do, then dropped.
struct SerialisingHandle : AppHandle {
    // Summing the dumped sizes keeps the serialisation from being optimised away as unused.
    std::size_t bytes = 0;
    void emit(const std::string&, const json::Json& payload) override { bytes += json::dump_compact(payload).size(); }
    // Doing nothing here means a scan cannot end the benchmark process.
    void exit(int) override {}
};

// Reports the per-target time left after the pauses: 247 targets over 12,600 ms give (12,600 − 247
// × 50) / 247 ≈ 1.01 ms. It also sets the iteration time, because these benchmarks use manual
// time.
void report_beyond_pause(benchmark::State& state, Clock::duration elapsed, double targets) {
    const double total_ms = std::chrono::duration<double, std::milli>(elapsed).count();
    state.counters["targets"] = targets;
    state.counters["ms_per_target_beyond_pause"] = (total_ms - targets * kPauseMs) / targets;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
}

void unit_id_scan_1_to_247(benchmark::State& state) {
    modbus::TransportOptions options;
    options.port = device().port();
    options.read_timeout = std::chrono::milliseconds(2000);
    // The unit-id change and the read happen as one step under this lock. Without it, one call's
    // set_unit_id could land between another call's change and read on the single shared
    // transport.
    std::mutex mutex;
    auto transport = modbus::Transport::open("127.0.0.1", options);
    ItemReader read = [&](std::uint8_t unit, std::uint8_t code, std::uint16_t address) {
        std::lock_guard lock(mutex);
        transport.set_unit_id(unit);
        return read_single_item(transport, code, address);
    };
    // The fake device builds a unit's tables on first use; not the scan's cost.
    for (int unit = 1; unit <= 247; ++unit) device().set_holding_registers(static_cast<std::uint8_t>(unit), 0, {0});
    SerialisingHandle handle;
    const ScanCancel not_cancelled{false};
    for (auto _ : state) {
        const auto started = Clock::now();
        const auto outcome = run_slave_scan(handle, "bench", {"bench", 1, 247, 1000, {3}}, read, not_cancelled);
        const auto elapsed = Clock::now() - started;
        // All 247 units must answer; otherwise the figure is skipped.
        if (outcome.summary.successful_responses != 247) state.SkipWithError("units missing");
        report_beyond_pause(state, elapsed, 247);
        state.counters["avg_response_ms"] = outcome.summary.average_response_time_ms;
    }
}

// The anchor for the unit-id scan: one pooled read after the same 50 ms idle.
void pooled_read_after_idle_pause(benchmark::State& state) {
    modbus::TransportOptions options;
    options.port = device().port();
    options.read_timeout = std::chrono::milliseconds(2000);
    auto transport = modbus::Transport::open("127.0.0.1", options);
    for (auto _ : state) {
        // The sleep comes before the clock starts, so only the read after the idle gap is timed.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto started = Clock::now();
        benchmark::DoNotOptimize(read_single_item(transport, 3, 0));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    }
}

// How late a 50 ms sleep wakes on this machine: part of every target's cost.
void pause_overshoot(benchmark::State& state) {
    for (auto _ : state) {
        const auto started = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Subtracting 0.050 s leaves the oversleep alone as the iteration's time.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count() - 0.050);
    }
}

void device_range_scan_1_to_20(benchmark::State& state) {
    SerialisingHandle handle;
    // The flag is never set, so every scan runs to the end.
    ScanCancelFlag flag;
    for (auto _ : state) {
        const auto started = Clock::now();
        const auto results = scan_device_range(handle, flag, {"127.0.0.1", device().port(), 1, 20, 1000});
        const auto elapsed = Clock::now() - started;
        // The scan must return all 20 targets, with the last one answering.
        if (results.size() != 20 || !results.back().success) state.SkipWithError("units missing");
        report_beyond_pause(state, elapsed, 20);
    }
}

// A listener that accepts and closes at once, so its queue never fills.
class AcceptingListener {
public:
    // sin_port stays 0 from value-initialisation, so the kernel picks a free loopback port, which
    // getsockname then reads back.
    AcceptingListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(fd_, 256);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The 50 ms poll timeout makes the thread see stop_ within about 50 ms, which bounds how
        // long the destructor's join waits.
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd entry{fd_, POLLIN, 0};
                if (::poll(&entry, 1, 50) <= 0) continue;
                const int client = ::accept(fd_, nullptr, nullptr);
                if (client >= 0) ::close(client);
            }
        });
    }
    // The stop flag is set and the thread joined before the descriptor is closed, so the thread
    // never polls or accepts on a closed fd.
    ~AcceptingListener() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// All the ping benchmarks share one listener, created on first use and kept for the process.
AcceptingListener& listener() {
    static AcceptingListener instance;
    return instance;
}

void icmp_echo_loopback(benchmark::State& state) {
    const auto target = *parse_ip_address("127.0.0.1");
    std::uint16_t sequence = 0;
    // This first client only probes which socket kind the system allows and sets the label. When
    // none can be made, the benchmark is skipped before timing starts.
    try {
        IcmpClient probe = IcmpClient::create(AF_INET);
        state.SetLabel(probe.kind() == IcmpSocketKind::Raw ? "raw socket" : "datagram socket");
    } catch (const std::exception& e) {
        state.SkipWithError("no ICMP socket here");
        return;
    }
    for (auto _ : state) {
        // A fresh client per echo, as each ping command makes one.
        IcmpClient client = IcmpClient::create(AF_INET);
        // sequence advances once per echo and wraps at 65,536 as a uint16_t.
        benchmark::DoNotOptimize(client.echo(target, 0x4242, sequence++, {}, std::chrono::milliseconds(2000)));
    }
}

void ping_device_loopback(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ping_device("127.0.0.1", listener().port()));
}

void tcp_ping_fallback_loopback(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tcp_ping_fallback("127.0.0.1", listener().port()));
}

void bare_connect_loopback(benchmark::State& state) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener().port());
    for (auto _ : state) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Each iteration makes a socket, connects and closes it, with the listener's
        // accept-and-close on the far side. This is the floor for the two ping functions against
        // the same port.
        benchmark::DoNotOptimize(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
        ::close(fd);
    }
}

}  // namespace

using pellorin::bench::repeated;
// Each scan is a single manually timed iteration, so repeated runs supply the several scans whose
// median and spread are reported.
BENCHMARK(unit_id_scan_1_to_247)->Iterations(1)->Apply(repeated)->UseManualTime()->Unit(benchmark::kMillisecond);
// Forty iterations each spend at least 50 ms in the untimed sleep.
BENCHMARK(pooled_read_after_idle_pause)->Iterations(40)->Apply(repeated)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(pause_overshoot)->Iterations(40)->Apply(repeated)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(device_range_scan_1_to_20)->Iterations(1)->Apply(repeated)->UseManualTime()->Unit(benchmark::kMillisecond);
// The four latency benchmarks from here use the library's own timing rather than manual time.
BENCHMARK(icmp_echo_loopback)->Unit(benchmark::kMicrosecond);
BENCHMARK(ping_device_loopback)->Unit(benchmark::kMicrosecond);
BENCHMARK(tcp_ping_fallback_loopback)->Unit(benchmark::kMicrosecond);
BENCHMARK(bare_connect_loopback)->Unit(benchmark::kMicrosecond);
