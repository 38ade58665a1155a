// Round trips of a 10-register read on loopback against the fake device:
// our pooled transport, a fresh transport per read, libmodbus as the anchor
// and a bare socket exchange of fixed frames as the floor.
#include "modbus/modbus_client.hpp"
#include "bench_device.hpp"

#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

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

void pooled_transport(benchmark::State& state) {
    Transport transport = Transport::open("127.0.0.1", options());
    for (auto _ : state) benchmark::DoNotOptimize(transport.read_holding_registers(0, register_count));
    state.SetItemsProcessed(state.iterations());
}

void fresh_transport_per_read(benchmark::State& state) {
    for (auto _ : state) {
        Transport transport = Transport::open("127.0.0.1", options());
        benchmark::DoNotOptimize(transport.read_holding_registers(0, register_count));
    }
    state.SetItemsProcessed(state.iterations());
}

void libmodbus_client(benchmark::State& state) {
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

void bare_socket_round_trip(benchmark::State& state) {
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

BENCHMARK(pooled_transport)->UseRealTime();
BENCHMARK(fresh_transport_per_read)->UseRealTime();
BENCHMARK(libmodbus_client)->UseRealTime();
BENCHMARK(bare_socket_round_trip)->UseRealTime();
