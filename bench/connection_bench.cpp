// A 10-register read on loopback against one fake device, the way the
// commands make it: over a pooled connection of the service (lookup, locked
// exchange, statistics), and through read_register (a fresh connection per
// call); libmodbus's client loop and a bare socket round trip as anchors.
#include "app/commands.hpp"
#include "connection_service/connection_service.hpp"
#include "support/fake_device.hpp"

#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

using namespace pellorin;
using pellorin::testing::FakeDevice;

namespace {

constexpr std::uint16_t register_count = 10;

FakeDevice& device() {
    static FakeDevice instance;
    [[maybe_unused]] static const bool quiet = (instance.set_recording(false), true);
    return instance;
}

void pooled_connection_via_service(benchmark::State& state) {
    app::RwLocked<ConnectionService> locked;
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

void libmodbus_client_loop(benchmark::State& state) {
    modbus_t* context = modbus_new_tcp("127.0.0.1", device().port());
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

void bare_socket_exchange(benchmark::State& state) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(device().port());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("connect failed");
        ::close(fd);
        return;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const std::uint8_t request[] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, register_count};
    std::array<std::uint8_t, 9 + 2 * register_count> reply{};
    for (auto _ : state) {
        if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != sizeof request) state.SkipWithError("send failed");
        for (std::size_t got = 0; got < reply.size();) {
            const ssize_t n = ::recv(fd, reply.data() + got, reply.size() - got, 0);
            if (n <= 0) {
                state.SkipWithError("recv failed");
                break;
            }
            got += static_cast<std::size_t>(n);
        }
    }
    state.SetItemsProcessed(state.iterations());
    ::close(fd);
}

}  // namespace

BENCHMARK(pooled_connection_via_service)->UseRealTime();
BENCHMARK(read_register_command)->UseRealTime();
BENCHMARK(libmodbus_client_loop)->UseRealTime();
BENCHMARK(bare_socket_exchange)->UseRealTime();
