// Processing 1,000,000 register values per format through the service (table
// lookup under its lock, formatting, scaling), next to the plainest conversion
// and scaling of the same numbers to the same texts as the anchor.

#include "data_processor/data_processor.hpp"

#include "sample_registers.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

using namespace pellorin;

namespace {

constexpr std::size_t kValues = bench::kSampleValues;
using bench::width;
constexpr std::uint16_t kAddress = 100;
const ScalingConfig kScaling{.enabled = true, .scale_factor = 0.1, .offset = 2.5, .units = "V"};

// A service holding some other jobs' settings too, so the lookup is not trivial.
DataProcessor processor_for(DataFormat format, bool scaled) {
    DataProcessor processor;
    for (int job = 0; job < 20; ++job)
        for (std::uint16_t a = 0; a < 50; ++a) processor.update_register_label("job" + std::to_string(job), a, "x");
    processor.update_register_format("live", kAddress, format, std::nullopt);
    // ASCII cannot be scaled.
    if (scaled && format != DataFormat::Ascii) processor.update_register_scaling("live", kAddress, kScaling);
    return processor;
}

DataFormat format_of(const benchmark::State& state) { return static_cast<DataFormat>(state.range(0)); }

void run_processing(benchmark::State& state, bool scaled) {
    const DataFormat format = format_of(state);
    const DataProcessor processor = processor_for(format, scaled);
    const auto& words = bench::sample_words(format);
    const std::size_t n = width(format);
    for (auto _ : state)
        for (std::size_t i = 0; i < kValues; ++i) {
            ProcessedData data = processor.process_register_data("live", kAddress, {words.data() + i * n, n},
                                                                 DataQuality::Good);
            benchmark::DoNotOptimize(data);
        }
    state.SetLabel(std::string(name_of(format)));
    state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_ProcessScaled(benchmark::State& state) { run_processing(state, true); }
void BM_ProcessUnscaled(benchmark::State& state) { run_processing(state, false); }

// The anchor: the value's text written the plainest way (as the formatting
// benchmark's anchor), scaled, and the scaled number written with six
// decimals, trailing zeros dropped, and the units.
void BM_BareFormatAndScale(benchmark::State& state) {
    const DataFormat format = format_of(state);
    const auto& words = bench::sample_words(format);
    const std::size_t n = width(format);
    char buffer[400];
    char scaled_buffer[400];
    for (auto _ : state)
        for (std::size_t i = 0; i < kValues; ++i) {
            const std::uint16_t* w = words.data() + i * n;
            const char* end = bench::plain_text(buffer, buffer + sizeof buffer, format, w);
            char* scaled_end = scaled_buffer;
            if (format != DataFormat::Ascii) {
                const double scaled = bench::plain_number(format, w) * kScaling.scale_factor + kScaling.offset;
                scaled_end = std::to_chars(scaled_buffer, scaled_buffer + sizeof scaled_buffer - 8, scaled,
                                           std::chars_format::fixed, 6).ptr;
                while (scaled_end[-1] == '0') --scaled_end;
                if (scaled_end[-1] == '.') --scaled_end;
                *scaled_end++ = ' ';
                scaled_end = std::copy(kScaling.units.begin(), kScaling.units.end(), scaled_end);
            }
            benchmark::DoNotOptimize(end);
            benchmark::DoNotOptimize(scaled_end);
            benchmark::ClobberMemory();
        }
    state.SetLabel(std::string(name_of(format)));
    state.SetItemsProcessed(state.iterations() * kValues);
}

}  // namespace

BENCHMARK(BM_ProcessScaled)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessUnscaled)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareFormatAndScale)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);
