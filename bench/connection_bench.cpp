// A 10-register read on loopback against one fake device, the way the
// commands make it: over a pooled connection of the service (lookup, locked
// exchange, statistics), and through read_register (a fresh connection per
// call). The anchors of the same run, libmodbus's client loop and a bare
// socket round trip, are in modbus_bench.cpp.
#include "app/commands.hpp"
#include "connection_service/connection_service.hpp"
#include "bench_device.hpp"

#include <benchmark/benchmark.h>

using namespace pellorin;
using pellorin::testing::FakeDevice;

namespace {

constexpr std::uint16_t register_count = pellorin::bench::kBenchRegisterCount;

pellorin::testing::FakeDevice& device() { return pellorin::bench::bench_device(); }

void pooled_connection_via_service(benchmark::State& state) {
    RwLocked<ConnectionService> locked;
    ConnectionConfig config;
    config.id = "bench";
    config.address = "127.0.0.1";
    config.port = device().port();
    config.protocol_params.tcp.connect_timeout = json::Duration::from_millis(2000);
    config.protocol_params.tcp.read_timeout = json::Duration::from_millis(2000);
    config.protocol_params.tcp.write_timeout = json::Duration::from_millis(2000);
    locked.read([&](ConnectionService& s) { return s.create_connection(config); });

    for (auto _ : state) {
        locked.read([&](ConnectionService& s) {
            auto transport = s.get_connection("bench");
            const auto start = std::chrono::system_clock::now();
            benchmark::DoNotOptimize(transport->use([](modbus::Transport& t) {
                t.set_unit_id(1);
                return t.read_holding_registers(0, register_count);
            }));
            s.update_connection_stats("bench", true,
                                      std::chrono::duration_cast<ResponseTime>(std::chrono::system_clock::now() - start));
            return 0;
        });
    }
    state.SetItemsProcessed(state.iterations());
}

void read_register_command(benchmark::State& state) {
    app::AppState app_state;
    const auto table = app::build_command_table();
    const auto& handler = *table.find("read_register");
    const app::Json args = {{"req", {{"ip", "127.0.0.1"}, {"port", device().port()}, {"device_id", 1},
                                {"reg_type", "holding_registers"}, {"start_address", 0}, {"count", register_count}}}};
    for (auto _ : state) {
        auto answer = app::run_handler(handler, "read_register", args, app_state);
        if (!answer.ok) state.SkipWithError("read_register failed");
        benchmark::DoNotOptimize(answer);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(pooled_connection_via_service)->UseRealTime();
BENCHMARK(read_register_command)->UseRealTime();
