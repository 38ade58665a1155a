// The connection commands that reach a device, run through their real
// handlers against the shared fake device: write_register over a pooled
// connection of the service (argument reading, lookup, locked exchange,
// statistics, answer) and read_register (a fresh connection per call). Each
// has its floor beside it in the same run, fixed frames over a bare socket,
// and libmodbus doing the pooled write. The client-level figures and their
// anchors are in modbus_bench.cpp.
#include "app/commands.hpp"
#include "run_command.hpp"
#include "connection_service/connection_service.hpp"
#include "bench_device.hpp"

#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include <array>

using namespace pellorin;

namespace {

constexpr std::uint16_t register_count = bench::kBenchRegisterCount;

testing::FakeDevice& device() { return bench::bench_device(); }

using bench::run_command;

void write_register_command(benchmark::State& state) {
    app::AppState app_state;
    app_state.connection_service = std::make_shared<RwLocked<ConnectionService>>();
    const auto table = app::build_command_table();
    ConnectionConfig config;
    config.id = "bench";
    config.address = "127.0.0.1";
    config.port = device().port();
    config.protocol_params.tcp.connect_timeout = json::Duration::from_millis(2000);
    config.protocol_params.tcp.read_timeout = json::Duration::from_millis(2000);
    config.protocol_params.tcp.write_timeout = json::Duration::from_millis(2000);
    if (!run_command(table, "create_connection", {{"config", json::write(config)}}, app_state).ok) {
        state.SkipWithError("create_connection failed");
        return;
    }
    bench::ArgumentCopies args(app::Json{{"connectionId", "bench"}, {"slaveId", 1}, {"address", 0}, {"value", 0x1234}});
    for (auto _ : state) {
        auto answer = run_command(table, "write_register", args.next(state), app_state);
        if (!answer.ok) state.SkipWithError("write_register failed");
        benchmark::DoNotOptimize(answer);
    }
    state.SetItemsProcessed(state.iterations());
}

void read_register_command(benchmark::State& state) {
    app::AppState app_state;
    const auto table = app::build_command_table();
    bench::ArgumentCopies args(app::Json{{"req", {{"ip", "127.0.0.1"}, {"port", device().port()}, {"device_id", 1},
                                         {"reg_type", "holding_registers"}, {"start_address", 0}, {"count", register_count}}}});
    for (auto _ : state) {
        auto answer = run_command(table, "read_register", args.next(state), app_state);
        if (!answer.ok) state.SkipWithError("read_register failed");
        benchmark::DoNotOptimize(answer);
    }
    state.SetItemsProcessed(state.iterations());
}

// Floor of write_register: the same write as fixed frames on one open socket.
void bare_socket_write_round_trip(benchmark::State& state) {
    bench::BareSocket socket(device().port());
    if (!socket.connected()) {
        state.SkipWithError("connect failed");
        return;
    }
    std::array<std::uint8_t, bench::kWriteReplySize> reply{};
    for (auto _ : state)
        if (!socket.exchange(bench::kWriteFrame, reply)) state.SkipWithError("exchange failed");
    state.SetItemsProcessed(state.iterations());
}

void libmodbus_write_register(benchmark::State& state) {
    modbus_t* context = modbus_new_tcp("127.0.0.1", device().port());
    if (!context || modbus_connect(context) != 0) {
        state.SkipWithError("libmodbus could not connect");
        if (context) modbus_free(context);
        return;
    }
    for (auto _ : state)
        if (modbus_write_register(context, 0, 0x1234) != 1) state.SkipWithError("libmodbus write failed");
    state.SetItemsProcessed(state.iterations());
    modbus_close(context);
    modbus_free(context);
}

// Floor of read_register: connect, the read as fixed frames, close.
void bare_connect_read_close(benchmark::State& state) {
    std::array<std::uint8_t, bench::kReadReplySize> reply{};
    for (auto _ : state) {
        bench::BareSocket socket(device().port());
        if (!socket.connected() || !socket.exchange(bench::kReadFrame, reply)) state.SkipWithError("exchange failed");
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(write_register_command)->UseRealTime();
BENCHMARK(bare_socket_write_round_trip)->UseRealTime();
BENCHMARK(libmodbus_write_register)->UseRealTime();
BENCHMARK(read_register_command)->UseRealTime();
BENCHMARK(bare_connect_read_close)->UseRealTime();
