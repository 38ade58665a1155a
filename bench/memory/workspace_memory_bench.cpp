// Peak heap of a large workspace's save and load, next to a bare
// nlohmann-json parse and dump of the same file text as the anchor: the heap
// bytes live during one run above what was live before it. One run each: the
// peak is the same from run to run (the timings here are not figures).
//
// This binary counts every allocation through its own operator new; it is
// kept apart from pellorin_bench so no timing there pays for the counting.

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "workspace_bench_fixture.hpp"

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

using pellorin::bench::workspace_fixture;
using pellorin::bench::WorkspaceFixture;

// Runs body once per iteration and reports the peak heap above the start.
template <class F>
void measure(benchmark::State& state, F&& body) {
    auto& f = workspace_fixture();
    std::size_t peak = 0;
    for (auto _ : state) {
        std::size_t base = g_live.load();
        g_peak = base;
        body(f);
        peak = std::max(peak, g_peak.load() - base);
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["file_MB"] = static_cast<double>(f.text.size()) / (1 << 20);
}

void BM_WorkspaceSavePeak(benchmark::State& state) {
    measure(state, [](WorkspaceFixture& f) {
        f.service.save_workspace_internal(f.workspace, f.file, false, pellorin::WriteTurn(f.file));
    });
}

void BM_WorkspaceLoadPeak(benchmark::State& state) {
    measure(state, [](WorkspaceFixture& f) { benchmark::DoNotOptimize(f.service.load_workspace(f.file)); });
}

void BM_AnchorParseAndDumpPeak(benchmark::State& state) {
    measure(state, [](WorkspaceFixture& f) {
        auto value = nlohmann::json::parse(f.text);
        benchmark::DoNotOptimize(value.dump(2));
    });
}

void BM_AnchorParsePeak(benchmark::State& state) {
    measure(state, [](WorkspaceFixture& f) { benchmark::DoNotOptimize(nlohmann::json::parse(f.text)); });
}

void BM_AnchorDumpPeak(benchmark::State& state) {
    static const auto value = nlohmann::json::parse(workspace_fixture().text);
    measure(state, [](WorkspaceFixture&) { benchmark::DoNotOptimize(value.dump(2)); });
}

}  // namespace

BENCHMARK(BM_WorkspaceSavePeak)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkspaceLoadPeak)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorParseAndDumpPeak)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorParsePeak)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorDumpPeak)->Iterations(1)->Unit(benchmark::kMillisecond);
