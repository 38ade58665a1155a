#pragma once
// Register words for the formatting benchmarks: kSampleValues values per
// format; floats are plausible readings, not random bits. And the anchor's
// plain conversion of one value to its display text.

#include <bit>
#include <charconv>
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

// The value the words hold, big-endian and high word first.
inline std::uint64_t value_bits(DataFormat format, const std::uint16_t* words) {
    switch (format) {
        case DataFormat::Int32:
        case DataFormat::UInt32:
        case DataFormat::Float32: return std::uint32_t{words[0]} << 16 | words[1];
        case DataFormat::Float64:
            return std::uint64_t{words[0]} << 48 | std::uint64_t{words[1]} << 32 | std::uint32_t{words[2]} << 16 | words[3];
        default: return words[0];
    }
}

// The value's number, as scaling takes it.
inline double plain_number(DataFormat format, const std::uint16_t* words) {
    const std::uint64_t bits = value_bits(format, words);
    switch (format) {
        case DataFormat::Int16: return static_cast<std::int16_t>(bits);
        case DataFormat::Int32: return static_cast<std::int32_t>(bits);
        case DataFormat::Float32: return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        case DataFormat::Float64: return std::bit_cast<double>(bits);
        default: return static_cast<double>(bits);
    }
}

// The value's display text written the fastest plain way we know into
// [first, last); returns its end: std::to_chars for numbers (measured here
// ahead of fmt::format_to for integers, and about 6x ahead for fixed
// decimals), digit loops for hex, binary and ASCII. Same text as the
// formatter's for the sample words.
inline char* plain_text(char* first, char* last, DataFormat format, const std::uint16_t* words) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    const std::uint64_t bits = value_bits(format, words);
    switch (format) {
        case DataFormat::Int16: return std::to_chars(first, last, static_cast<std::int16_t>(bits)).ptr;
        case DataFormat::UInt16: return std::to_chars(first, last, static_cast<std::uint16_t>(bits)).ptr;
        case DataFormat::Int32: return std::to_chars(first, last, static_cast<std::int32_t>(bits)).ptr;
        case DataFormat::UInt32: return std::to_chars(first, last, static_cast<std::uint32_t>(bits)).ptr;
        case DataFormat::Float32:
            // The double overload is the faster of the two here, and gives the same text.
            return std::to_chars(first, last, static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bits))),
                                 std::chars_format::fixed, 6).ptr;
        case DataFormat::Float64:
            return std::to_chars(first, last, std::bit_cast<double>(bits), std::chars_format::fixed, 12).ptr;
        case DataFormat::Hex:
            *first++ = '0';
            *first++ = 'x';
            for (int shift = 12; shift >= 0; shift -= 4) *first++ = kHexDigits[bits >> shift & 0xF];
            return first;
        case DataFormat::Binary:
            for (int shift = 15; shift >= 0; --shift) *first++ = static_cast<char>('0' + (bits >> shift & 1));
            return first;
        case DataFormat::Ascii:
            for (const auto byte : {bits >> 8 & 0xFF, bits & 0xFF})
                *first++ = byte >= 32 && byte <= 126 ? static_cast<char>(byte) : '.';
            return first;
    }
    return first;
}

}  // namespace pellorin::bench
