// Round trips of a 10-register read on loopback against the shared fake
// device: our pooled transport, a fresh transport per read, libmodbus as the
// anchor and a bare socket exchange of fixed frames as the floor (the floor of
// a fresh connection per read, bare_connect_read_close, is in
// connection_bench.cpp).
#include "modbus/modbus_client.hpp"
#include "bench_device.hpp"

#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include <array>

using pellorin::modbus::Transport;
using pellorin::modbus::TransportOptions;
using pellorin::testing::FakeDevice;

namespace {

constexpr std::uint16_t register_count = pellorin::bench::kBenchRegisterCount;

pellorin::testing::FakeDevice& device() { return pellorin::bench::bench_device(); }

TransportOptions options() {
    TransportOptions options;
    options.port = device().port();
    options.read_timeout = std::chrono::milliseconds(2000);
    return options;
}

// One transport is opened before the timed loop and reused for every read, so each iteration times
// only the request and reply on an open connection.
void pooled_transport(benchmark::State& state) {
    Transport transport = Transport::open("127.0.0.1", options());
    for (auto _ : state) benchmark::DoNotOptimize(transport.read_holding_registers(0, register_count));
    state.SetItemsProcessed(state.iterations());
}

void fresh_transport_per_read(benchmark::State& state) {
    for (auto _ : state) {
        // Opening inside the loop puts connection setup and teardown into every iteration, which
        // is the difference from pooled_transport.
        Transport transport = Transport::open("127.0.0.1", options());
        benchmark::DoNotOptimize(transport.read_holding_registers(0, register_count));
    }
    state.SetItemsProcessed(state.iterations());
}

void libmodbus_client(benchmark::State& state) {
    modbus_t* context = modbus_new_tcp("127.0.0.1", device().port());
    // A null context or a failed connect skips the run; the context is freed only when it was
    // created.
    if (!context || modbus_connect(context) != 0) {
        state.SkipWithError("libmodbus could not connect");
        if (context) modbus_free(context);
        return;
    }
    std::array<std::uint16_t, register_count> words{};
    for (auto _ : state)
        if (modbus_read_registers(context, 0, register_count, words.data()) != register_count)
            state.SkipWithError("libmodbus read failed");
    state.SetItemsProcessed(state.iterations());
    modbus_close(context);
    modbus_free(context);
}

// The floor: one fixed request frame sent over a plain socket and a reply of kReadReplySize bytes
// read back, with no client library in between.
void bare_socket_round_trip(benchmark::State& state) {
    pellorin::bench::BareSocket socket(device().port());
    if (!socket.connected()) {
        state.SkipWithError("connect failed");
        return;
    }
    std::array<std::uint8_t, pellorin::bench::kReadReplySize> reply{};
    for (auto _ : state)
        if (!socket.exchange(pellorin::bench::kReadFrame, reply)) state.SkipWithError("exchange failed");
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Real time is reported because each read mostly waits on the loopback device rather than using
// this thread's CPU.
BENCHMARK(pooled_transport)->UseRealTime();
BENCHMARK(fresh_transport_per_read)->UseRealTime();
BENCHMARK(libmodbus_client)->UseRealTime();
BENCHMARK(bare_socket_round_trip)->UseRealTime();
