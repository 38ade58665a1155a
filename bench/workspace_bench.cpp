// Save and load of a large workspace (50 connections, 100 sessions with 1,000
// saved traffic-log entries each, 20 charts), next to a bare nlohmann-json
// parse and dump of the same file text as the anchor. Each benchmark reports
// the peak of heap bytes live during one run above what was live before it.

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <sstream>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "workspace_service/workspace_service.hpp"
#include "workspace_service/workspace_fixture.hpp"

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void count_in(void* p) {
    std::size_t live = g_live += malloc_usable_size(p);
    std::size_t peak = g_peak.load(std::memory_order_relaxed);
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
}

}  // namespace

// Counting allocation for the peak-memory figures of this binary.
void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    count_in(p);
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
    if (!p) return;
    g_live -= malloc_usable_size(p);
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace pellorin;
namespace fs = std::filesystem;

ConnectionConfig connection(int i) {
    auto c = testing::tcp_connection("conn-" + std::to_string(i), "Device " + std::to_string(i),
                                     "10.0.0." + std::to_string(i + 1));
    c.form_state = nlohmann::json{{"host", c.address}, {"unit", 1}};
    return c;
}

Workspace large_workspace() {
    std::mt19937 random(7);
    Workspace w;
    w.name = "Large plant";
    for (int i = 0; i < 50; ++i) w.connections.push_back(connection(i));
    for (int s = 0; s < 100; ++s) {
        MonitoringSessionConfig session;
        session.session_id = "session-" + std::to_string(s);
        session.ip = "10.0.0." + std::to_string(s % 50 + 1);
        session.port = 502;
        session.device_id = 1;
        session.reg_type = "holding_registers";
        session.count = 10;
        session.interval_ms = 1000;
        for (int e = 0; e < 1000; ++e) {
            SavedModbusLogEntry entry;
            entry.timestamp = 1700000000000ull + static_cast<std::uint64_t>(e) * 1000;
            entry.direction = e % 2 ? "response" : "request";
            entry.hex_string = "00 01 00 00 00 17 01 03 14 00 0A 00 0B 00 0C 00 0D 00 0E 00 0F 00 10 00 11 00 12 00 13";
            entry.function_code = 3;
            entry.device_id = 1;
            SessionData data;
            data.register_type = "holding_registers";
            data.count = 10;
            for (int r = 0; r < 10; ++r) data.values.push_back(static_cast<std::uint16_t>(random()));
            data.hex_values = std::vector<std::string>();
            for (auto v : data.values) data.hex_values->push_back(fmt::format("0x{:04X}", v));
            entry.session_data = std::move(data);
            session.saved_logs.push_back(std::move(entry));
        }
        for (int a = 0; a < 10; ++a) session.address_labels[std::to_string(a)] = "Label " + std::to_string(a);
        w.sessions.push_back(std::move(session));
    }
    for (int c = 0; c < 20; ++c) {
        ChartConfig chart;
        chart.id = "chart-" + std::to_string(c);
        chart.name = "Chart " + std::to_string(c);
        for (int s = 0; s < 4; ++s)
            chart.series.push_back({"series-" + std::to_string(s), "session-" + std::to_string(c), static_cast<std::uint16_t>(s),
                                    "Register " + std::to_string(s), "#ff0000", ChartAxis::Left, true});
        chart.time_window = {60, 0};
        chart.max_points = 1000;
        chart.left_axis = {0.0, 100.0, false, "Left"};
        chart.right_axis = {std::nullopt, std::nullopt, true, "Right"};
        w.charts.push_back(std::move(chart));
    }
    w.layout = LayoutConfig::default_layout();
    return w;
}

struct Fixture {
    fs::path dir = fs::temp_directory_path() / ("pellorin-ws-bench-" + std::to_string(::getpid()));
    WorkspaceService service{dir / "workspaces"};
    Workspace workspace = large_workspace();
    fs::path file = dir / "workspaces" / "large.json";
    std::string text;

    Fixture() {
        service.save_workspace_internal(workspace, file, false);
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        text = s.str();
    }
    ~Fixture() {
        std::error_code ec;
        if (!std::getenv("KEEP_BENCH_FILES")) fs::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Runs body once per iteration and reports the peak heap above the start.
template <class F>
void measure(benchmark::State& state, F&& body) {
    auto& f = fixture();
    std::size_t peak = 0;
    for (auto _ : state) {
        std::size_t base = g_live.load();
        g_peak = base;
        body(f);
        peak = std::max(peak, g_peak.load() - base);
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["file_MB"] = static_cast<double>(f.text.size()) / (1 << 20);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}

void BM_WorkspaceSave(benchmark::State& state) {
    measure(state, [](Fixture& f) { f.service.save_workspace_internal(f.workspace, f.file, false); });
}

void BM_WorkspaceLoad(benchmark::State& state) {
    measure(state, [](Fixture& f) { benchmark::DoNotOptimize(f.service.load_workspace(f.file)); });
}

// Anchor: the same text through a bare parse and a pretty dump.
void BM_AnchorParseAndDump(benchmark::State& state) {
    measure(state, [](Fixture& f) {
        auto value = nlohmann::json::parse(f.text);
        benchmark::DoNotOptimize(value.dump(2));
    });
}

void BM_AnchorParse(benchmark::State& state) {
    measure(state, [](Fixture& f) { benchmark::DoNotOptimize(nlohmann::json::parse(f.text)); });
}

void BM_AnchorDump(benchmark::State& state) {
    static const auto value = nlohmann::json::parse(fixture().text);
    measure(state, [](Fixture&) { benchmark::DoNotOptimize(value.dump(2)); });
}

}  // namespace

BENCHMARK(BM_WorkspaceSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkspaceLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorParseAndDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorDump)->Unit(benchmark::kMillisecond);
