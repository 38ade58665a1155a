// A command's round trip through the test host over one keep-alive
// connection, as a browser test makes it (the client sets TCP_NODELAY, as
// browsers do). Goal: p50 below 1 ms. The anchor is a bare cpp-httplib server
// in this process answering a fixed body over the same kind of connection:
// the HTTP floor under the host's own dispatch.
#include "support/testhost_process.hpp"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Times each POST of the loop; the counters are in microseconds.
void measure(benchmark::State& state, httplib::Client& client, const std::string& path, const std::string& expected) {
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    for (int i = 0; i < 200; ++i) client.Post(path, "{}", "application/json");  // connection open, caches warm
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        const auto started = Clock::now();
        auto res = client.Post(path, "{}", "application/json");
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
        if (!res || res->body != expected) {
            state.SkipWithError("unexpected answer");
            break;
        }
    }
    state.counters["p50_us"] = percentile(us, 0.5);
    state.counters["p99_us"] = percentile(us, 0.99);
    state.counters["max_us"] = percentile(us, 1.0);
}

void testhost_keepalive_roundtrip(benchmark::State& state) {
    pellorin::testing::TesthostProcess host;
    httplib::Client client("127.0.0.1", host.port());
    measure(state, client, "/invoke/is_auto_save_enabled", R"({"ok":true})");
}

void bare_httplib_roundtrip(benchmark::State& state) {
    httplib::Server server;
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(1'000'000);
    server.Post("/invoke/is_auto_save_enabled", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"ok":true})", "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        httplib::Client client("127.0.0.1", port);
        measure(state, client, "/invoke/is_auto_save_enabled", R"({"ok":true})");
    }
    server.stop();
    serving.join();
}

}  // namespace

BENCHMARK(testhost_keepalive_roundtrip)->Iterations(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(bare_httplib_roundtrip)->Iterations(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();
