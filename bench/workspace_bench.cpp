// Save and load of a large workspace, each run several times. Anchors on the
// same file text: a bare nlohmann-json parse is the floor of a load, a bare
// pretty dump the floor of a save (parse and dump together are kept for the
// earlier figures). The peak-memory figures of the same work come from
// pellorin_bench_memory.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "repetitions.hpp"
#include "workspace_bench_fixture.hpp"

namespace {

using pellorin::bench::workspace_fixture;
using pellorin::bench::WorkspaceFixture;

template <class F>
void measure(benchmark::State& state, F&& body) {
    auto& f = workspace_fixture();
    for (auto _ : state) body(f);
    state.counters["file_MB"] = static_cast<double>(f.text.size()) / (1 << 20);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}

void BM_WorkspaceSave(benchmark::State& state) {
    measure(state, [](WorkspaceFixture& f) {
        f.service.save_workspace_internal(f.workspace, f.file, false, pellorin::WriteTurn(f.file));
    });
}

void BM_WorkspaceLoad(benchmark::State& state) {
    measure(state, [](WorkspaceFixture& f) { benchmark::DoNotOptimize(f.service.load_workspace(f.file)); });
}

// The same text through a bare parse and a pretty dump.
void BM_AnchorParseAndDump(benchmark::State& state) {
    measure(state, [](WorkspaceFixture& f) {
        auto value = nlohmann::json::parse(f.text);
        benchmark::DoNotOptimize(value.dump(2));
    });
}

void BM_AnchorParse(benchmark::State& state) {
    measure(state, [](WorkspaceFixture& f) { benchmark::DoNotOptimize(nlohmann::json::parse(f.text)); });
}

void BM_AnchorDump(benchmark::State& state) {
    static const auto value = nlohmann::json::parse(workspace_fixture().text);
    measure(state, [](WorkspaceFixture&) { benchmark::DoNotOptimize(value.dump(2)); });
}

}  // namespace

BENCHMARK(BM_WorkspaceSave)->Iterations(1)->Apply(pellorin::bench::repeated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkspaceLoad)->Iterations(1)->Apply(pellorin::bench::repeated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorParseAndDump)->Iterations(1)->Apply(pellorin::bench::repeated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorParse)->Iterations(1)->Apply(pellorin::bench::repeated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorDump)->Iterations(1)->Apply(pellorin::bench::repeated)->Unit(benchmark::kMillisecond);
