// Processing 1,000,000 register values per format through the service (table
// lookup under its lock, formatting, scaling), next to a bare fmt conversion
// and scaling of the same numbers as the anchor.

#include "data_processor/data_processor.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <bit>
#include <random>
#include <string>
#include <vector>

using namespace pellorin;

namespace {

constexpr std::size_t kValues = 1'000'000;
constexpr std::uint16_t kAddress = 100;
const ScalingConfig kScaling{.enabled = true, .scale_factor = 0.1, .offset = 2.5, .units = "V"};

std::size_t width(DataFormat format) {
    switch (format) {
        case DataFormat::Int32: case DataFormat::UInt32: case DataFormat::Float32: return 2;
        case DataFormat::Float64: return 4;
        default: return 1;
    }
}

const std::vector<std::uint16_t>& words_for(DataFormat format) {
    static std::vector<std::uint16_t> cache[9];
    auto& words = cache[static_cast<std::size_t>(format)];
    if (!words.empty()) return words;
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> reading(-100000.0, 100000.0);
    for (std::size_t i = 0; i < kValues; ++i) {
        std::uint64_t bits = random();
        if (format == DataFormat::Float32) bits = std::bit_cast<std::uint32_t>(static_cast<float>(reading(random)));
        if (format == DataFormat::Float64) bits = std::bit_cast<std::uint64_t>(reading(random));
        for (std::size_t w = width(format); w-- > 0;) words.push_back(static_cast<std::uint16_t>(bits >> (16 * w)));
    }
    return words;
}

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
    const auto& words = words_for(format);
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
    const auto& words = words_for(format);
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
