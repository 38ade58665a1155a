#pragma once
// Register words for the formatting benchmarks: kSampleValues values per
// format; floats are plausible readings, not random bits.

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "data_formatter/data_formatter.hpp"

namespace pellorin::bench {

inline constexpr std::size_t kSampleValues = 1'000'000;

// Registers one value of the format takes.
inline std::size_t width(DataFormat format) {
    static const DataFormatterFactory factory;
    return factory.formatter(format).register_count();
}

inline const std::vector<std::uint16_t>& sample_words(DataFormat format) {
    static std::vector<std::uint16_t> cache[9];
    auto& words = cache[static_cast<std::size_t>(format)];
    if (!words.empty()) return words;
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> reading(-100000.0, 100000.0);
    for (std::size_t i = 0; i < kSampleValues; ++i) {
        std::uint64_t bits = random();
        if (format == DataFormat::Float32) bits = std::bit_cast<std::uint32_t>(static_cast<float>(reading(random)));
        if (format == DataFormat::Float64) bits = std::bit_cast<std::uint64_t>(reading(random));
        for (std::size_t w = width(format); w-- > 0;) words.push_back(static_cast<std::uint16_t>(bits >> (16 * w)));
    }
    return words;
}

}  // namespace pellorin::bench
