// Formatting and parsing 1,000,000 register values per format, next to a bare
// fmt / <charconv> conversion of the same numbers as the anchor.

#include "data_formatter/data_formatter.hpp"

#include "sample_registers.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

using namespace pellorin;

namespace {

constexpr std::size_t kValues = bench::kSampleValues;
using bench::width;
constexpr FormatConfig kConfig{ByteOrder::BigEndian, WordOrder::HighFirst};

const DataFormatterFactory& factory() {
    static const DataFormatterFactory instance;
    return instance;
}

const std::vector<std::string>& texts_for(DataFormat format) {
    static std::vector<std::string> cache[9];
    auto& texts = cache[static_cast<std::size_t>(format)];
    if (!texts.empty()) return texts;
    const auto& words = bench::sample_words(format);
    for (std::size_t i = 0; i < kValues; ++i)
        texts.push_back(factory().format_data({words.data() + i * width(format), width(format)}, format, kConfig).display_value);
    return texts;
}

DataFormat format_of(const benchmark::State& state) { return static_cast<DataFormat>(state.range(0)); }

void BM_Format(benchmark::State& state) {
    const DataFormat format = format_of(state);
    const auto& words = bench::sample_words(format);
    const std::size_t n = width(format);
    for (auto _ : state)
        for (std::size_t i = 0; i < kValues; ++i) {
            FormattedValue value = factory().format_data({words.data() + i * n, n}, format, kConfig);
            benchmark::DoNotOptimize(value);
        }
    state.SetLabel(std::string(name_of(format)));
    state.SetItemsProcessed(state.iterations() * kValues);
}

// The anchor: the same numbers through fmt::format_to into a stack buffer.
void BM_BareFormat(benchmark::State& state) {
    const DataFormat format = format_of(state);
    const auto& words = bench::sample_words(format);
    const std::size_t n = width(format);
    char buffer[400];
    for (auto _ : state)
        for (std::size_t i = 0; i < kValues; ++i) {
            const std::uint16_t* w = words.data() + i * n;
            const std::uint32_t bits32 = n >= 2 ? std::uint32_t{w[0]} << 16 | w[1] : w[0];
            char* end = buffer;
            switch (format) {
                case DataFormat::Int16: end = fmt::format_to(buffer, "{}", static_cast<std::int16_t>(w[0])); break;
                case DataFormat::UInt16: end = fmt::format_to(buffer, "{}", w[0]); break;
                case DataFormat::Int32: end = fmt::format_to(buffer, "{}", static_cast<std::int32_t>(bits32)); break;
                case DataFormat::UInt32: end = fmt::format_to(buffer, "{}", bits32); break;
                case DataFormat::Float32: end = fmt::format_to(buffer, "{:.6f}", std::bit_cast<float>(bits32)); break;
                case DataFormat::Float64: {
                    const std::uint64_t bits = std::uint64_t{bits32} << 32 | std::uint32_t{w[2]} << 16 | w[3];
                    end = fmt::format_to(buffer, "{:.12f}", std::bit_cast<double>(bits));
                    break;
                }
                case DataFormat::Hex: end = fmt::format_to(buffer, "0x{:04X}", w[0]); break;
                case DataFormat::Binary: end = fmt::format_to(buffer, "{:016b}", w[0]); break;
                case DataFormat::Ascii: end = fmt::format_to(buffer, "{}{}", char(w[0] >> 8), char(w[0])); break;
            }
            benchmark::DoNotOptimize(end);
            benchmark::ClobberMemory();
        }
    state.SetLabel(std::string(name_of(format)));
    state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_Parse(benchmark::State& state) {
    const DataFormat format = format_of(state);
    const auto& texts = texts_for(format);
    for (auto _ : state)
        for (const std::string& text : texts) {
            auto words = factory().parse_data(text, format, kConfig);
            benchmark::DoNotOptimize(words);
        }
    state.SetLabel(std::string(name_of(format)));
    state.SetItemsProcessed(state.iterations() * kValues);
}

// The anchor: std::from_chars of the same texts.
void BM_BareParse(benchmark::State& state) {
    const DataFormat format = format_of(state);
    const auto& texts = texts_for(format);
    for (auto _ : state)
        for (const std::string& text : texts) {
            const char* first = text.data();
            const char* last = first + text.size();
            std::uint64_t out = 0;
            switch (format) {
                case DataFormat::Int16: case DataFormat::Int32: {
                    std::int32_t v{}; std::from_chars(first, last, v); out = static_cast<std::uint32_t>(v); break;
                }
                case DataFormat::UInt16: case DataFormat::UInt32: {
                    std::uint32_t v{}; std::from_chars(first, last, v); out = v; break;
                }
                case DataFormat::Float32: { float v; std::from_chars(first, last, v); out = std::bit_cast<std::uint32_t>(v); break; }
                case DataFormat::Float64: { double v; std::from_chars(first, last, v); out = std::bit_cast<std::uint64_t>(v); break; }
                case DataFormat::Hex: { std::uint16_t v{}; std::from_chars(first + 2, last, v, 16); out = v; break; }
                case DataFormat::Binary: { std::uint16_t v{}; std::from_chars(first, last, v, 2); out = v; break; }
                case DataFormat::Ascii: out = std::uint16_t(std::uint8_t(first[0]) << 8 | std::uint8_t(first[1])); break;
            }
            benchmark::DoNotOptimize(out);
        }
    state.SetLabel(std::string(name_of(format)));
    state.SetItemsProcessed(state.iterations() * kValues);
}

}  // namespace

BENCHMARK(BM_Format)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareFormat)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareParse)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);
