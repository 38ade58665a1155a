#pragma once
// Register values, their formats and qualities, and the traffic-log records
// that several services share.

#include <array>
#include <cstdint>
#include <string_view>

namespace pellorin {

// The ordinal of a format is its identity wherever a format keys a map.
enum class DataFormat : std::uint8_t { Int16, UInt16, Int32, UInt32, Float32, Float64, Hex, Binary, Ascii };
inline constexpr std::array<std::string_view, 9> kDataFormatNames{
    "Int16", "UInt16", "Int32", "UInt32", "Float32", "Float64", "Hex", "Binary", "Ascii"};

enum class DataQuality : std::uint8_t { Good, Uncertain, Bad, Stale };
inline constexpr std::array<std::string_view, 4> kDataQualityNames{"Good", "Uncertain", "Bad", "Stale"};

inline std::string_view name_of(DataFormat f) { return kDataFormatNames[static_cast<std::size_t>(f)]; }
inline std::string_view name_of(DataQuality q) { return kDataQualityNames[static_cast<std::size_t>(q)]; }

}  // namespace pellorin
