/*
 * Converts between Modbus register words and texts in nine formats: format reads registers into
 * text, and parse turns text into registers to write. DataFormatterFactory holds one formatter per
 * DataFormat, chosen by the enum's numeric value, and forwards each call to it. Multi-register
 * numbers are assembled in the configured word order and then byte-swapped as a whole for
 * little-endian; parse applies the inverse arrangement. Short or invalid input throws a
 * configuration DrellisError naming raw_data or formatted_value.
 */
#include "data_formatter/data_formatter.hpp"

#include "models/errors.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <concepts>
#include <limits>
#include <type_traits>

// All number texts go through <charconv> or hand-written loops: the desktop
// toolkit sets the process locale, and a decimal comma must never leak in.

namespace pellorin {

// Any value other than BigEndian is named LittleEndian. byte_order_from_name reads these names
// back.
std::string_view name_of(ByteOrder order) {
    return order == ByteOrder::BigEndian ? "BigEndian" : "LittleEndian";
}

std::string_view name_of(WordOrder order) {
    return order == WordOrder::HighFirst ? "HighFirst" : "LowFirst";
}

// Names must match exactly, case included; anything else gives nullopt.
std::optional<ByteOrder> byte_order_from_name(std::string_view name) {
    if (name == "BigEndian") return ByteOrder::BigEndian;
    if (name == "LittleEndian") return ByteOrder::LittleEndian;
    return std::nullopt;
}

std::optional<WordOrder> word_order_from_name(std::string_view name) {
    if (name == "HighFirst") return WordOrder::HighFirst;
    if (name == "LowFirst") return WordOrder::LowFirst;
    return std::nullopt;
}

namespace {

using Registers = std::span<const std::uint16_t>;

constexpr char kHexDigits[] = "0123456789ABCDEF";

DrellisError no_data(std::string_view format_name) {
    return DrellisError::configuration("raw_data", "No data provided for " + std::string(format_name) + " formatting");
}

// Registers beyond the number needed are ignored. A format needing one register reports empty
// input as missing data, and the others report the count. Example: Float64 given 2 registers
// throws "Float64 formatting requires 4 registers" with "2 registers" as the detail.
void require_registers(Registers registers, std::size_t needed, std::string_view format_name) {
    if (registers.size() >= needed) return;
    if (needed == 1) throw no_data(format_name);
    throw DrellisError::configuration(
        "raw_data", std::string(format_name) + " formatting requires " + std::to_string(needed) + " registers",
        std::to_string(registers.size()) + " registers");
}

DrellisError invalid_value(std::string_view format_name, std::string_view text) {
    return DrellisError::configuration(
        "formatted_value", "Invalid " + std::string(format_name) + " value: " + std::string(text), std::string(text));
}

// ---- words and bytes -------------------------------------------------------

std::uint16_t swap_bytes(std::uint16_t word) { return static_cast<std::uint16_t>(word << 8 | word >> 8); }

// r[0] and r[1] must exist, which require_registers has checked. With r = {0x1234, 0x5678},
// HighFirst gives 0x12345678 and LowFirst gives 0x56781234. LittleEndian then reverses all four
// bytes, so the HighFirst result becomes 0x78563412.
std::uint32_t assemble32(Registers r, const FormatConfig& config) {
    const std::uint32_t high = config.word_order == WordOrder::HighFirst ? r[0] : r[1];
    const std::uint32_t low = config.word_order == WordOrder::HighFirst ? r[1] : r[0];
    const std::uint32_t bits = high << 16 | low;
    return config.byte_order == ByteOrder::LittleEndian ? __builtin_bswap32(bits) : bits;
}

// The four words are shifted in from the most significant end: HighFirst takes r[0] as the top
// word and LowFirst takes r[3]. For LittleEndian one swap covers all eight bytes.
std::uint64_t assemble64(Registers r, const FormatConfig& config) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t index = config.word_order == WordOrder::HighFirst ? i : 3 - i;
        bits = bits << 16 | r[index];
    }
    return config.byte_order == ByteOrder::LittleEndian ? __builtin_bswap64(bits) : bits;
}

// This is the inverse of assemble32: the byte swap is undone first and the words are placed
// afterward, so splitting assembled registers gives the same registers back.
std::vector<std::uint16_t> split32(std::uint32_t bits, const FormatConfig& config) {
    if (config.byte_order == ByteOrder::LittleEndian) bits = __builtin_bswap32(bits);
    const auto high = static_cast<std::uint16_t>(bits >> 16);
    const auto low = static_cast<std::uint16_t>(bits);
    if (config.word_order == WordOrder::HighFirst) return {high, low};
    return {low, high};
}

std::vector<std::uint16_t> split64(std::uint64_t bits, const FormatConfig& config) {
    if (config.byte_order == ByteOrder::LittleEndian) bits = __builtin_bswap64(bits);
    std::vector<std::uint16_t> words(4);
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t index = config.word_order == WordOrder::HighFirst ? i : 3 - i;
        // Pass i takes the i-th word from the top (shifts of 48, 32, 16 and 0) and stores it where
        // assemble64 read it.
        words[index] = static_cast<std::uint16_t>(bits >> (48 - 16 * i));
    }
    return words;
}

// Writes the most significant byte first, whatever the configured order: 0x1234 gives {0x12,
// 0x34}.
template <std::unsigned_integral T>
std::vector<std::uint8_t> big_endian_bytes(T value) {
    std::vector<std::uint8_t> bytes(sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * (sizeof(T) - 1 - i)));
    return bytes;
}

// ---- number texts ----------------------------------------------------------

template <std::integral T>
std::string decimal_text(T value) {
    // 24 characters hold any 64-bit integer with its sign, which needs at most 20.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

// Exact value rounded half-to-even to a fixed number of decimals, never an
// exponent; the sign of negative zero is kept.
std::string fixed_text(double value, int decimals) {
    // NaN gets one fixed spelling whatever its sign or payload, so a negative NaN is still "NaN".
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[360];  // DBL_MAX has 309 integer digits
    // The callers here pass 6 or 12 decimals, so the integer digits plus sign, point and decimals
    // fit in the buffer.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals).ptr;
    return std::string(buffer, end);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional "+" (or "-" for signed types), then one or more decimal digits,
// within the type's range. Nothing else, not even surrounding blanks.
template <std::integral T>
std::optional<T> parse_decimal(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    // A '-' is not taken as a sign for an unsigned type, so it fails below as a non-digit.
    if (!text.empty() && (text[0] == '+' || (std::is_signed_v<T> && text[0] == '-'))) {
        negative = text[0] == '-';
        i = 1;
    }
    // Empty text, or a sign on its own, has no digits.
    if (i == text.size()) return std::nullopt;
    // The bound is the type's maximum or, for a negative number, the magnitude of its minimum,
    // computed in unsigned arithmetic. For int16 that is 32768, against a positive limit of 32767.
    const std::uint64_t limit = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(std::numeric_limits<T>::min())
                                         : static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (!is_digit(text[i])) return std::nullopt;
        magnitude = magnitude * 10 + static_cast<unsigned>(text[i] - '0');
        // The bound is checked after every digit, so the running magnitude stays below limit*10+10
        // and fits in 64 bits for the 16- and 32-bit types used here. Example: "-32769" for Int16
        // fails at its last digit.
        if (magnitude > limit) return std::nullopt;
    }
    return negative ? static_cast<T>(-static_cast<std::int64_t>(magnitude)) : static_cast<T>(magnitude);
}

// Only A to Z in text are folded, so lower_word must already be lowercase.
bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != lower_word[i]) return false;
    }
    return true;
}

// Decimal exponent of the leading significant digit of a validated decimal
// text (no sign): tells an overflow (>= 0) from an underflow (< 0).
std::int64_t leading_exponent(std::string_view body) {
    // Example: "0.00123" has its point at 1 and its first nonzero digit at 4, giving -(4-1) = -3,
    // as in 1.23e-3; "123.45" gives 2.
    const std::size_t mantissa_end = std::min(body.find_first_of("eE"), body.size());
    const std::size_t point = std::min(body.find('.'), mantissa_end);
    const std::size_t leading = body.find_first_of("123456789");
    if (leading >= mantissa_end) return 0;  // all zeros: never out of range
    std::int64_t exponent = leading < point ? static_cast<std::int64_t>(point - leading) - 1
                                            : -static_cast<std::int64_t>(leading - point);
    if (mantissa_end < body.size()) {  // saturated: far beyond any float's range either way
        std::size_t p = mantissa_end + 1;
        const bool negative = body[p] == '-';
        if (body[p] == '+' || body[p] == '-') ++p;
        std::int64_t written = 0;
        // Each step is capped at one billion, so an exponent text of any length stays within int64
        // while keeping its sign.
        for (; p < body.size(); ++p) written = std::min<std::int64_t>(written * 10 + (body[p] - '0'), 1'000'000'000);
        exponent += negative ? -written : written;
    }
    return exponent;
}

// [+-] (inf | infinity | nan) in any case, or [+-] digits [. digits] [(e|E) [+-] digits]
// with at least one mantissa digit. Rounded to nearest; a number beyond the
// range is refused (written to a device it would become an infinity nobody
// typed), one below it gives a (signed) zero.
template <std::floating_point F>
std::optional<F> parse_float(std::string_view text) {
    using Bits = std::conditional_t<sizeof(F) == 4, std::uint32_t, std::uint64_t>;
    constexpr Bits kSignBit = Bits{1} << (sizeof(F) * 8 - 1);
    bool negative = false;
    std::string_view body = text;
    // The sign is removed by hand because from_chars accepts no '+'. Setting the sign bit
    // afterward also keeps it on zero and NaN results.
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    // Sets the sign through the bit pattern, so "-0" gives negative zero and "-nan" gives a NaN
    // with its sign bit set.
    const auto with_sign = [&](F magnitude) {
        const Bits bits = std::bit_cast<Bits>(magnitude);
        return std::bit_cast<F>(negative ? bits | kSignBit : bits);
    };
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity"))
        return with_sign(std::numeric_limits<F>::infinity());
    if (equals_ignoring_case(body, "nan")) return with_sign(std::numeric_limits<F>::quiet_NaN());

    // Validates by hand before from_chars sees the text. It needs digits with at most one point
    // and at least one digit in all, so ".5" and "5." pass and "." fails. An optional exponent
    // must have digits of its own, and any trailing character, blanks included, refuses the text.
    std::size_t p = 0, digits = 0;
    for (; p < body.size() && is_digit(body[p]); ++p) ++digits;
    if (p < body.size() && body[p] == '.')
        for (++p; p < body.size() && is_digit(body[p]); ++p) ++digits;
    if (digits == 0) return std::nullopt;
    if (p < body.size() && (body[p] == 'e' || body[p] == 'E')) {
        ++p;
        if (p < body.size() && (body[p] == '+' || body[p] == '-')) ++p;
        const std::size_t exponent_start = p;
        while (p < body.size() && is_digit(body[p])) ++p;
        if (p == exponent_start) return std::nullopt;
    }
    if (p != body.size()) return std::nullopt;

    F magnitude{};
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), magnitude);
    // from_chars reports out of range in both directions, and the decimal exponent tells which one
    // it is. Example: "1e39" as a float has exponent 39 and is refused, while "1e-60" has -60 and
    // becomes a zero that with_sign then signs.
    if (error == std::errc::result_out_of_range) {
        if (leading_exponent(body) >= 0) return std::nullopt;
        magnitude = F{0};
    } else if (error != std::errc{} || end != body.data() + body.size()) {
        return std::nullopt;
    }
    return with_sign(magnitude);
}

// Tokens are split at any Unicode white space: the byte length of the white-space
// character starting at text[i], or 0.
std::size_t white_space_length(std::string_view text, std::size_t i) {
    // byte(k) is 0 past the end, so a multi-byte sequence cut off by the end of the text never
    // counts as white space.
    const auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    const unsigned b0 = byte(i);
    // In ASCII, white space is the space and the controls from tab through carriage return (0x09
    // to 0x0D).
    if (b0 < 0x80) return b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D) ? 1 : 0;
    if (b0 == 0xC2 && (byte(i + 1) == 0x85 || byte(i + 1) == 0xA0)) return 2;  // U+0085, U+00A0
    if (b0 == 0xE1 && byte(i + 1) == 0x9A && byte(i + 2) == 0x80) return 3;   // U+1680
    if (b0 == 0xE2 && byte(i + 1) == 0x80) {
        const unsigned b2 = byte(i + 2);
        if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;  // U+2000-200A, 2028, 2029, 202F
    }
    if (b0 == 0xE2 && byte(i + 1) == 0x81 && byte(i + 2) == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && byte(i + 1) == 0x80 && byte(i + 2) == 0x80) return 3;  // U+3000
    return 0;
}

template <class OnToken>
void for_each_token(std::string_view text, OnToken on_token) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of white space are skipped whole, so no empty token is ever passed on. Example: "1
        // 2\t3" gives the tokens 1, 2 and 3.
        if (const std::size_t blank = white_space_length(text, i)) {
            i += blank;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && white_space_length(text, i) == 0) ++i;
        on_token(text.substr(start, i - start));
    }
}

// 99 is above both radices used here (2 and 16), so any non-digit fails the digit >= radix test.
int digit_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// An optional "+", then one or more digits of the radix, value at most 65535.
std::optional<std::uint16_t> parse_word(std::string_view text, int radix) {
    // One leading '+' is allowed. A '-' is not, and it fails as a digit.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        const int digit = digit_value(c);
        if (digit >= radix) return std::nullopt;
        value = value * static_cast<std::uint32_t>(radix) + static_cast<std::uint32_t>(digit);
        // The value before each step is at most 0xFFFF, so the multiply cannot leave 32 bits.
        // Example: in hex, "FFFF" gives 65535 and "10000" is refused.
        if (value > 0xFFFF) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

template <class ParseToken>
std::vector<std::uint16_t> parse_words(std::string_view text, std::string_view kind, ParseToken parse_token) {
    std::vector<std::uint16_t> words;
    // The first bad token aborts the whole parse, and the error's detail is that token alone.
    for_each_token(text, [&](std::string_view token) {
        const auto word = parse_token(token);
        if (!word) throw DrellisError::configuration("formatted_value", "Invalid " + std::string(kind) + " value: " + std::string(token),
                                                     std::string(token));
        words.push_back(*word);
    });
    // Text that is empty or only white space throws here.
    if (words.empty())
        throw DrellisError::configuration("formatted_value", "No valid " + std::string(kind) + " values found", std::string(text));
    return words;
}

// Removes the prefix as often as it repeats: "0x0x10" becomes "10".
std::string_view strip_repeated_prefix(std::string_view text, std::string_view prefix) {
    while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    return text;
}

// ---- the nine formatters ---------------------------------------------------

class Int16Formatter final : public DataFormatter {
public:
    // Byte order swaps the register's two bytes, and word order has no effect on a single
    // register. Example: register 0x3412 with LittleEndian becomes 0x1234 and shows as 4660; the
    // bytes shown are those of the swapped word.
    FormattedValue format(Registers registers, const FormatConfig& config) const override {
        require_registers(registers, 1, "Int16");
        const std::uint16_t word = config.byte_order == ByteOrder::LittleEndian ? swap_bytes(registers[0]) : registers[0];
        return {decimal_text(static_cast<std::int16_t>(word)), big_endian_bytes(word), DataFormat::Int16};
    }
    std::vector<std::uint16_t> parse(std::string_view text, const FormatConfig& config) const override {
        const auto value = parse_decimal<std::int16_t>(text);
        if (!value) throw invalid_value("Int16", text);
        // In two's complement, -1 becomes 0xFFFF. It is then byte-swapped for LittleEndian in the
        // same way format undoes.
        const auto word = static_cast<std::uint16_t>(*value);
        return {config.byte_order == ByteOrder::LittleEndian ? swap_bytes(word) : word};
    }
    std::size_t register_count() const override { return 1; }
    std::string_view format_name() const override { return "Int16"; }
};

class UInt16Formatter final : public DataFormatter {
public:
    // The config is not used: the register shows as it is, and parse returns the value unchanged.
    FormattedValue format(Registers registers, const FormatConfig&) const override {
        require_registers(registers, 1, "UInt16");
        return {decimal_text(registers[0]), big_endian_bytes(registers[0]), DataFormat::UInt16};
    }
    std::vector<std::uint16_t> parse(std::string_view text, const FormatConfig&) const override {
        const auto value = parse_decimal<std::uint16_t>(text);
        if (!value) throw invalid_value("UInt16", text);
        return {*value};
    }
    std::size_t register_count() const override { return 1; }
    std::string_view format_name() const override { return "UInt16"; }
};

class Int32Formatter final : public DataFormatter {
public:
    FormattedValue format(Registers registers, const FormatConfig& config) const override {
        require_registers(registers, 2, "Int32");
        const std::uint32_t bits = assemble32(registers, config);
        // The bits are read as signed: {0xFFFF, 0xFFFE} with HighFirst and BigEndian give
        // 0xFFFFFFFE, shown as -2.
        return {decimal_text(static_cast<std::int32_t>(bits)), big_endian_bytes(bits), DataFormat::Int32};
    }
    std::vector<std::uint16_t> parse(std::string_view text, const FormatConfig& config) const override {
        const auto value = parse_decimal<std::int32_t>(text);
        if (!value) throw invalid_value("Int32", text);
        // A negative value goes in as its two's complement, so -2 becomes 0xFFFFFFFE, which is
        // then split by the configured orders.
        return split32(static_cast<std::uint32_t>(*value), config);
    }
    std::size_t register_count() const override { return 2; }
    std::string_view format_name() const override { return "Int32"; }
};

class UInt32Formatter final : public DataFormatter {
public:
    FormattedValue format(Registers registers, const FormatConfig& config) const override {
        require_registers(registers, 2, "UInt32");
        const std::uint32_t bits = assemble32(registers, config);
        return {decimal_text(bits), big_endian_bytes(bits), DataFormat::UInt32};
    }
    std::vector<std::uint16_t> parse(std::string_view text, const FormatConfig& config) const override {
        const auto value = parse_decimal<std::uint32_t>(text);
        if (!value) throw invalid_value("UInt32", text);
        return split32(*value, config);
    }
    std::size_t register_count() const override { return 2; }
    std::string_view format_name() const override { return "UInt32"; }
};

class Float32Formatter final : public DataFormatter {
public:
    FormattedValue format(Registers registers, const FormatConfig& config) const override {
        require_registers(registers, 2, "Float32");
        const std::uint32_t bits = assemble32(registers, config);
        // Shows six decimals: registers {0x3F80, 0x0000} with HighFirst and BigEndian hold 1.0f
        // and show as "1.000000". The bytes are those of the assembled bits.
        return {fixed_text(std::bit_cast<float>(bits), 6), big_endian_bytes(bits), DataFormat::Float32};
    }
    std::vector<std::uint16_t> parse(std::string_view text, const FormatConfig& config) const override {
        const auto value = parse_float<float>(text);
        if (!value) throw invalid_value("Float32", text);
        // The float's bit pattern is written as it is, so a parsed NaN or negative zero reaches
        // the device unchanged.
        return split32(std::bit_cast<std::uint32_t>(*value), config);
    }
    std::size_t register_count() const override { return 2; }
    std::string_view format_name() const override { return "Float32"; }
};

class Float64Formatter final : public DataFormatter {
public:
    FormattedValue format(Registers registers, const FormatConfig& config) const override {
        require_registers(registers, 4, "Float64");
        const std::uint64_t bits = assemble64(registers, config);
        // Shows twelve decimals for the double, which is built from four registers in the
        // configured word order.
        return {fixed_text(std::bit_cast<double>(bits), 12), big_endian_bytes(bits), DataFormat::Float64};
    }
    std::vector<std::uint16_t> parse(std::string_view text, const FormatConfig& config) const override {
        const auto value = parse_float<double>(text);
        if (!value) throw invalid_value("Float64", text);
        return split64(std::bit_cast<std::uint64_t>(*value), config);
    }
    std::size_t register_count() const override { return 4; }
    std::string_view format_name() const override { return "Float64"; }
};

// Each register adds its high byte, then its low byte.
std::vector<std::uint8_t> register_bytes(Registers registers) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(registers.size() * 2);
    for (const std::uint16_t word : registers) {
        bytes.push_back(static_cast<std::uint8_t>(word >> 8));
        bytes.push_back(static_cast<std::uint8_t>(word));
    }
    return bytes;
}

class HexFormatter final : public DataFormatter {
public:
    FormattedValue format(Registers registers, const FormatConfig&) const override {
        require_registers(registers, 1, "Hex");
        // Each register takes seven characters, "0xHHHH" plus a separating space, with no space
        // after the last: {0x00FF, 0x1234} gives "0x00FF 0x1234". The whole span is shown, not
        // just register_count of it, and the config is not used.
        std::string text(registers.size() * 7 - 1, ' ');
        for (std::size_t i = 0; i < registers.size(); ++i) {
            char* group = text.data() + i * 7;
            group[0] = '0';
            group[1] = 'x';
            // Writes four uppercase digits, most significant nibble first.
            for (int d = 0; d < 4; ++d) group[2 + d] = kHexDigits[(registers[i] >> (12 - 4 * d)) & 0xF];
        }
        return {std::move(text), register_bytes(registers), DataFormat::Hex};
    }
    std::vector<std::uint16_t> parse(std::string_view text, const FormatConfig&) const override {
        // Every "0x" goes first, then every "0X": so "0x0x10" reads, "0X0x10" does not.
        return parse_words(text, "hex", [](std::string_view token) {
            return parse_word(strip_repeated_prefix(strip_repeated_prefix(token, "0x"), "0X"), 16);
        });
    }
    std::size_t register_count() const override { return 1; }
    std::string_view format_name() const override { return "Hex"; }
};

class BinaryFormatter final : public DataFormatter {
public:
    FormattedValue format(Registers registers, const FormatConfig&) const override {
        require_registers(registers, 1, "Binary");
        // Writes sixteen digits per register, most significant bit first, with one space between
        // registers: 0x0005 gives "0000000000000101".
        std::string text(registers.size() * 17 - 1, ' ');
        for (std::size_t i = 0; i < registers.size(); ++i) {
            char* group = text.data() + i * 17;
            for (int bit = 0; bit < 16; ++bit) group[bit] = (registers[i] >> (15 - bit)) & 1 ? '1' : '0';
        }
        return {std::move(text), register_bytes(registers), DataFormat::Binary};
    }
    std::vector<std::uint16_t> parse(std::string_view text, const FormatConfig&) const override {
        // Tokens take no prefix. Any number of binary digits passes as long as the value is at
        // most 65535.
        return parse_words(text, "binary", [](std::string_view token) { return parse_word(token, 2); });
    }
    std::size_t register_count() const override { return 1; }
    std::string_view format_name() const override { return "Binary"; }
};

class AsciiFormatter final : public DataFormatter {
public:
    FormattedValue format(Registers registers, const FormatConfig& config) const override {
        require_registers(registers, 1, "ASCII");
        std::vector<std::uint8_t> bytes = register_bytes(registers);
        // LittleEndian swaps the two bytes inside each register, so register 0x4142 reads "AB" in
        // big-endian and "BA" in little-endian.
        if (config.byte_order == ByteOrder::LittleEndian)
            for (std::size_t i = 0; i < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
        std::string text(bytes.size(), '.');
        // Bytes outside printable ASCII (32 to 126) show as '.', while the returned bytes keep
        // their values.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            if (bytes[i] >= 32 && bytes[i] <= 126) text[i] = static_cast<char>(bytes[i]);
        return {std::move(text), std::move(bytes), DataFormat::Ascii};
    }
    std::vector<std::uint16_t> parse(std::string_view text, const FormatConfig& config) const override {
        // Packs two bytes per register, rounding up. An odd length pads the last register with a
        // zero byte, so "ABC" in big-endian gives {0x4142, 0x4300}. Empty text gives no registers
        // rather than an error, and the text's bytes are taken as they are.
        std::vector<std::uint16_t> words((text.size() + 1) / 2);
        for (std::size_t i = 0; i < words.size(); ++i) {
            const auto first = static_cast<std::uint16_t>(static_cast<unsigned char>(text[2 * i]));
            const auto second = static_cast<std::uint16_t>(2 * i + 1 < text.size() ? static_cast<unsigned char>(text[2 * i + 1]) : 0);
            words[i] = config.byte_order == ByteOrder::BigEndian ? static_cast<std::uint16_t>(first << 8 | second)
                                                                 : static_cast<std::uint16_t>(second << 8 | first);
        }
        return words;
    }
    std::size_t register_count() const override { return 1; }
    std::string_view format_name() const override { return "ASCII"; }
};

}  // namespace

// A formatter's position in this list is the DataFormat value it serves, because formatter()
// indexes by the enum's numeric value.
DataFormatterFactory::DataFormatterFactory()
    : formatters_{std::make_unique<Int16Formatter>(),  std::make_unique<UInt16Formatter>(),
                  std::make_unique<Int32Formatter>(),  std::make_unique<UInt32Formatter>(),
                  std::make_unique<Float32Formatter>(), std::make_unique<Float64Formatter>(),
                  std::make_unique<HexFormatter>(),    std::make_unique<BinaryFormatter>(),
                  std::make_unique<AsciiFormatter>()} {}

const DataFormatter& DataFormatterFactory::formatter(DataFormat format) const {
    // at() throws std::out_of_range for a value beyond the nine entries.
    return *formatters_.at(static_cast<std::size_t>(format));
}

FormattedValue DataFormatterFactory::format_data(std::span<const std::uint16_t> registers, DataFormat format,
                                                 const FormatConfig& config) const {
    return formatter(format).format(registers, config);
}

std::vector<std::uint16_t> DataFormatterFactory::parse_data(std::string_view text, DataFormat format,
                                                            const FormatConfig& config) const {
    return formatter(format).parse(text, config);
}

std::vector<DataFormat> DataFormatterFactory::available_formats() const {
    std::vector<DataFormat> formats;
    // Turns every index back into a DataFormat, in list order.
    for (std::size_t i = 0; i < formatters_.size(); ++i) formats.push_back(static_cast<DataFormat>(i));
    return formats;
}

}  // namespace pellorin
