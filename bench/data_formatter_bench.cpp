// Formatting and parsing 1,000,000 register values per format, next to the
// plainest conversion of the same numbers to the same text as the anchor.

#include "data_formatter/data_formatter.hpp"

#include "sample_registers.hpp"

#include <benchmark/benchmark.h>

#include <bit>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

using namespace pellorin;

namespace {

constexpr std::size_t kValues = bench::kSampleValues;
using bench::width;
// One byte and word order serves both formatting and parsing, so the texts cached by texts_for
// parse back under the same settings.
constexpr FormatConfig kConfig{ByteOrder::BigEndian, WordOrder::HighFirst};

const DataFormatterFactory& factory() {
    static const DataFormatterFactory instance;
    return instance;
}

// Builds the formatter's own display text of every sample value, once per format for the life of
// the process; an empty vector marks a format not yet built. BM_Parse and BM_BareParse call it
// before their timed loops, so the first run's full formatting pass is never timed.
const std::vector<std::string>& texts_for(DataFormat format) {
    // One slot per format value, 0 through 8, matching the DenseRange(0, 8) arguments below.
    static std::vector<std::string> cache[9];
    auto& texts = cache[static_cast<std::size_t>(format)];
    if (!texts.empty()) return texts;
    const auto& words = bench::sample_words(format);
    // Value i takes width(format) consecutive words starting at i * width(format).
    for (std::size_t i = 0; i < kValues; ++i)
        texts.push_back(factory().format_data({words.data() + i * width(format), width(format)}, format, kConfig).display_value);
    return texts;
}

// The benchmark argument is the DataFormat's enum value.
DataFormat format_of(const benchmark::State& state) { return static_cast<DataFormat>(state.range(0)); }

// The anchor must do the formatter's work, no less: same text for the same words.
bool same_text_as_formatter(DataFormat format) {
    const auto& words = bench::sample_words(format);
    const std::size_t n = width(format);
    char buffer[400];
    // Only the first 10,000 values are compared, which keeps the check short while still covering
    // many inputs before any timing.
    for (std::size_t i = 0; i < 10'000; ++i) {
        const std::uint16_t* value = words.data() + i * n;
        const char* end = bench::plain_text(buffer, buffer + sizeof buffer, format, value);
        if (std::string_view(buffer, end) != factory().format_data({value, n}, format, kConfig).display_value) return false;
    }
    return true;
}

// Each iteration formats all kValues values. Items processed are therefore iterations times
// kValues, so the rate reads as values per second.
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

// The anchor: the same numbers to the same text by the fastest plain means,
// into a stack buffer (bench::plain_text).
void BM_BareFormat(benchmark::State& state) {
    const DataFormat format = format_of(state);
    const auto& words = bench::sample_words(format);
    const std::size_t n = width(format);
    char buffer[400];
    // The check runs before the timed loop. If the anchor's text ever differs, the run is skipped
    // rather than reported, since an anchor doing less work would flatter the bare path.
    if (!same_text_as_formatter(format)) {
        state.SkipWithError("the anchor's text differs from the formatter's");
        return;
    }
    for (auto _ : state)
        for (std::size_t i = 0; i < kValues; ++i) {
            const char* end = bench::plain_text(buffer, buffer + sizeof buffer, format, words.data() + i * n);
            benchmark::DoNotOptimize(end);
            // The text lives only in the stack buffer, so ClobberMemory makes its writes count as
            // observable and keeps them from being dropped.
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
                    // Int16 and Int32 both parse as int32_t, and out keeps the bits widened to one
                    // type. For example, "-5" gives v = -5 and out = 0xFFFFFFFB.
                    std::int32_t v{}; std::from_chars(first, last, v); out = static_cast<std::uint32_t>(v); break;
                }
                case DataFormat::UInt16: case DataFormat::UInt32: {
                    std::uint32_t v{}; std::from_chars(first, last, v); out = v; break;
                }
                case DataFormat::Float32: { float v; std::from_chars(first, last, v); out = std::bit_cast<std::uint32_t>(v); break; }
                case DataFormat::Float64: { double v; std::from_chars(first, last, v); out = std::bit_cast<std::uint64_t>(v); break; }
                // Parsing starts two characters in, past a prefix that the formatter's hex text
                // begins with.
                case DataFormat::Hex: { std::uint16_t v{}; std::from_chars(first + 2, last, v, 16); out = v; break; }
                case DataFormat::Binary: { std::uint16_t v{}; std::from_chars(first, last, v, 2); out = v; break; }
                // Packs the first two characters into one word with the first in the high byte, so
                // "AB" gives 0x4142.
                case DataFormat::Ascii: out = std::uint16_t(std::uint8_t(first[0]) << 8 | std::uint8_t(first[1])); break;
            }
            benchmark::DoNotOptimize(out);
        }
    state.SetLabel(std::string(name_of(format)));
    state.SetItemsProcessed(state.iterations() * kValues);
}

}  // namespace

// Each benchmark runs once per format value 0 to 8. Results are in milliseconds because one
// iteration covers a million values.
BENCHMARK(BM_Format)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareFormat)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareParse)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);
