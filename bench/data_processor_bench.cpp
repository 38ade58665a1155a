// Processing 1,000,000 register values per format through the service (table
// lookup under its lock, formatting, scaling), next to a bare fmt conversion
// and scaling of the same numbers as the anchor.

#include "data_processor/data_processor.hpp"

#include "sample_registers.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <bit>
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

// The anchor: the value written with fmt into a stack buffer, scaled, and the
// scaled number written with six decimals plus units.
void BM_BareFormatAndScale(benchmark::State& state) {
    const DataFormat format = format_of(state);
    const auto& words = bench::sample_words(format);
    const std::size_t n = width(format);
    char buffer[400];
    char scaled_buffer[400];
    for (auto _ : state)
        for (std::size_t i = 0; i < kValues; ++i) {
            const std::uint16_t* w = words.data() + i * n;
            const std::uint32_t bits32 = n >= 2 ? std::uint32_t{w[0]} << 16 | w[1] : w[0];
            double number = w[0];
            char* end = buffer;
            switch (format) {
                case DataFormat::Int16: number = static_cast<std::int16_t>(w[0]); end = fmt::format_to(buffer, "{}", static_cast<std::int16_t>(w[0])); break;
                case DataFormat::UInt16: end = fmt::format_to(buffer, "{}", w[0]); break;
                case DataFormat::Int32: number = static_cast<std::int32_t>(bits32); end = fmt::format_to(buffer, "{}", static_cast<std::int32_t>(bits32)); break;
                case DataFormat::UInt32: number = bits32; end = fmt::format_to(buffer, "{}", bits32); break;
                case DataFormat::Float32: number = std::bit_cast<float>(bits32); end = fmt::format_to(buffer, "{:.6f}", std::bit_cast<float>(bits32)); break;
                case DataFormat::Float64: {
                    const std::uint64_t bits = std::uint64_t{bits32} << 32 | std::uint32_t{w[2]} << 16 | w[3];
                    number = std::bit_cast<double>(bits);
                    end = fmt::format_to(buffer, "{:.12f}", number);
                    break;
                }
                case DataFormat::Hex: end = fmt::format_to(buffer, "0x{:04X}", w[0]); break;
                case DataFormat::Binary: end = fmt::format_to(buffer, "{:016b}", w[0]); break;
                case DataFormat::Ascii: end = fmt::format_to(buffer, "{}{}", char(w[0] >> 8), char(w[0])); break;
            }
            char* scaled_end = scaled_buffer;
            if (format != DataFormat::Ascii)
                scaled_end = fmt::format_to(scaled_buffer, "{:.6f} {}", number * kScaling.scale_factor + kScaling.offset,
                                            kScaling.units);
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
