#pragma once
// Turns raw register words into the display text of a typed value and back,
// one stateless formatter per DataFormat.

#include "models/register_records.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellorin {

enum class ByteOrder : std::uint8_t { BigEndian, LittleEndian };
enum class WordOrder : std::uint8_t { HighFirst, LowFirst };

// Variant names, as written in JSON; the readers accept exactly these spellings.
std::string_view name_of(ByteOrder order);
std::string_view name_of(WordOrder order);
std::optional<ByteOrder> byte_order_from_name(std::string_view name);
std::optional<WordOrder> word_order_from_name(std::string_view name);

struct FormatConfig {
    ByteOrder byte_order = ByteOrder::BigEndian;
    WordOrder word_order = WordOrder::HighFirst;
    friend bool operator==(const FormatConfig&, const FormatConfig&) = default;
};

struct FormattedValue {
    std::string display_value;
    std::vector<std::uint8_t> bytes;  // the value's bytes, most significant first
    DataFormat data_format;
};

// Formatters throw DrellisError (kind Configuration) on failure. They hold no
// state, so one instance serves any number of threads.
class DataFormatter {
public:
    virtual ~DataFormatter() = default;
    virtual FormattedValue format(std::span<const std::uint16_t> registers, const FormatConfig& config) const = 0;
    virtual std::vector<std::uint16_t> parse(std::string_view text, const FormatConfig& config) const = 0;
    virtual std::size_t register_count() const = 0;
    virtual std::string_view format_name() const = 0;
};

// The registry: one formatter per DataFormat (Int16Formatter ... AsciiFormatter),
// filled once and never changed, so lookups need no lock.
class DataFormatterFactory {
public:
    DataFormatterFactory();

    FormattedValue format_data(std::span<const std::uint16_t> registers, DataFormat format,
                               const FormatConfig& config) const;
    std::vector<std::uint16_t> parse_data(std::string_view text, DataFormat format, const FormatConfig& config) const;
    std::vector<DataFormat> available_formats() const;
    const DataFormatter& formatter(DataFormat format) const;

private:
    // Indexed by the format's ordinal: a perfect hash over the nine formats.
    std::array<std::unique_ptr<DataFormatter>, kDataFormatNames.size()> formatters_;
};

}  // namespace pellorin
