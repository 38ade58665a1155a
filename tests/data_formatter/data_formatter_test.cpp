/*
 * Checks the data formatter factory in both directions: register words become display text and
 * bytes, and text is parsed back into words. This runs for nine data formats under the four
 * combinations of byte order within a register and word order between registers. Cases are tables
 * fed through small helpers that share one static factory and turn thrown errors into their
 * message text, so expected messages are compared whole. Further tests cover round trips,
 * independence from the C numeric locale, the factory's catalogue of formatters, and the exact
 * spelling of order names.
 */
#include "data_formatter/data_formatter.hpp"

#include "models/errors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <functional>
#include <string>
#include <vector>

using namespace pellorin;

namespace {

using Words = std::vector<std::uint16_t>;
using Bytes = std::vector<std::uint8_t>;

// The first letter is the byte order and the second the word order, as each initializer shows.
constexpr FormatConfig BH{ByteOrder::BigEndian, WordOrder::HighFirst};
constexpr FormatConfig BL{ByteOrder::BigEndian, WordOrder::LowFirst};
constexpr FormatConfig LH{ByteOrder::LittleEndian, WordOrder::HighFirst};
constexpr FormatConfig LL{ByteOrder::LittleEndian, WordOrder::LowFirst};

// A function-local static, built once on first use, so every test and helper reads through the
// same factory.
const DataFormatterFactory& factory() {
    static const DataFormatterFactory instance;
    return instance;
}

// Only the library's own error type is caught. Any other exception reaches the test framework,
// which records it as an unexpected throw.
std::string failure_text(const std::function<void()>& call) {
    try {
        call();
    } catch (const DrellisError& error) {
        return error.what();
    }
    return "(no failure)";
}

// Both failure helpers use BH, since the messages tested through them do not depend on the orders.
std::string format_failure(DataFormat format, const Words& words) {
    return failure_text([&] { factory().format_data(words, format, BH); });
}

std::string parse_failure(DataFormat format, std::string_view text) {
    return failure_text([&] { factory().parse_data(text, format, BH); });
}

// Builds the expected message for a rejected number, with the input text appearing twice: once in
// the sentence and once as the provided value.
std::string invalid_value_text(DataFormat format, std::string_view text) {
    const std::string t(text);
    return "Configuration error in field 'formatted_value': Invalid " + std::string(name_of(format)) + " value: " + t +
           " (Provided: '" + t + "')";
}

// display and bytes are the expected display_value and bytes. The bytes show the value's bytes
// after reordering, most significant first.
struct FormatCase {
    DataFormat format;
    Words words;
    FormatConfig config;
    std::string display;
    Bytes bytes;
};

void expect_formats(const std::vector<FormatCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(name_of(c.format)) + " -> " + c.display);
        const FormattedValue value = factory().format_data(c.words, c.format, c.config);
        EXPECT_EQ(value.display_value, c.display);
        EXPECT_EQ(value.bytes, c.bytes);
        EXPECT_EQ(value.data_format, c.format);
    }
}

}  // namespace

TEST(DataFormatterFormat, IntegersWithByteAndWordOrders) {
    using F = DataFormat;
    // Byte order swaps the two bytes of each register, and word order swaps the registers. For
    // example, 0x0180 under LH becomes bytes 80 01, which read as a signed 16-bit value give
    // -32767. Extra registers beyond what a format needs are ignored, as the three-word Int32 and
    // two-word Int16 rows show.
    expect_formats({
        {F::Int16, {0xFFFF}, BH, "-1", {0xFF, 0xFF}},
        {F::Int16, {0xFFFF}, LH, "-1", {0xFF, 0xFF}},
        {F::Int16, {0x0180}, BH, "384", {0x01, 0x80}},
        {F::Int16, {0x0180}, LH, "-32767", {0x80, 0x01}},
        {F::Int16, {0x8000, 0x1234}, BL, "-32768", {0x80, 0x00}},
        {F::UInt16, {0x0180}, LL, "384", {0x01, 0x80}},
        {F::UInt16, {0xFFFF}, BH, "65535", {0xFF, 0xFF}},
        {F::Int32, {1, 0}, BH, "65536", {0x00, 0x01, 0x00, 0x00}},
        {F::Int32, {1, 0}, BL, "1", {0x00, 0x00, 0x00, 0x01}},
        {F::Int32, {0x0100, 0x0000}, LH, "1", {0x00, 0x00, 0x00, 0x01}},
        // A B C D in transmission order: ABCD, CDAB, DCBA, BADC.
        {F::UInt32, {0x1122, 0x3344}, BH, "287454020", {0x11, 0x22, 0x33, 0x44}},
        {F::UInt32, {0x1122, 0x3344}, BL, "860098850", {0x33, 0x44, 0x11, 0x22}},
        {F::UInt32, {0x1122, 0x3344}, LH, "1144201745", {0x44, 0x33, 0x22, 0x11}},
        {F::UInt32, {0x1122, 0x3344}, LL, "571556915", {0x22, 0x11, 0x44, 0x33}},
        {F::Int32, {0xFFFF, 0xFFFE, 0x7777}, BH, "-2", {0xFF, 0xFF, 0xFF, 0xFE}},
        {F::Int32, {0x8000, 0x0000}, BH, "-2147483648", {0x80, 0x00, 0x00, 0x00}},
        {F::UInt32, {0xFFFF, 0xFFFE}, BH, "4294967294", {0xFF, 0xFF, 0xFF, 0xFE}},
    });
}

TEST(DataFormatterFormat, FloatsHaveExactFixedTexts) {
    using F = DataFormat;
    // Float32 always prints six decimals and Float64 twelve. NaN prints as "NaN" whatever its sign
    // or payload, infinities print as "inf" and "-inf", and negative zero and negative subnormals
    // keep their minus sign.
    expect_formats({
        {F::Float32, {0x3FC0, 0x0000}, BH, "1.500000", {0x3F, 0xC0, 0x00, 0x00}},
        {F::Float32, {0x0000, 0x3FC0}, BL, "1.500000", {0x3F, 0xC0, 0x00, 0x00}},
        {F::Float32, {0x0000, 0xC03F}, LH, "1.500000", {0x3F, 0xC0, 0x00, 0x00}},
        {F::Float32, {0xC03F, 0x0000}, LL, "1.500000", {0x3F, 0xC0, 0x00, 0x00}},
        {F::Float32, {0x3DCC, 0xCCCD}, BH, "0.100000", {0x3D, 0xCC, 0xCC, 0xCD}},
        {F::Float32, {0x3C00, 0x0000}, BH, "0.007812", {0x3C, 0x00, 0x00, 0x00}},  // 0.0078125: tie to even
        {F::Float32, {0x3CC0, 0x0000}, BH, "0.023438", {0x3C, 0xC0, 0x00, 0x00}},  // 0.0234375: tie to even
        {F::Float32, {0x7F7F, 0xFFFF}, BH, "340282346638528859811704183484516925440.000000", {0x7F, 0x7F, 0xFF, 0xFF}},
        {F::Float32, {0x8000, 0x0000}, BH, "-0.000000", {0x80, 0x00, 0x00, 0x00}},
        {F::Float32, {0x8000, 0x0001}, BH, "-0.000000", {0x80, 0x00, 0x00, 0x01}},
        {F::Float32, {0x7FC0, 0x0000}, BH, "NaN", {0x7F, 0xC0, 0x00, 0x00}},
        {F::Float32, {0xFFC0, 0x0001}, BH, "NaN", {0xFF, 0xC0, 0x00, 0x01}},
        {F::Float32, {0x7F80, 0x0000}, BH, "inf", {0x7F, 0x80, 0x00, 0x00}},
        {F::Float32, {0xFF80, 0x0000}, BH, "-inf", {0xFF, 0x80, 0x00, 0x00}},
        {F::Float64, {0x3FF8, 0, 0, 0}, BH, "1.500000000000", {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}},
        {F::Float64, {0, 0, 0, 0x3FF8}, BL, "1.500000000000", {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}},
        {F::Float64, {0, 0, 0, 0xF83F}, LH, "1.500000000000", {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}},
        {F::Float64, {0xF83F, 0, 0, 0}, LL, "1.500000000000", {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}},
        {F::Float64, {0x3FB9, 0x9999, 0x9999, 0x999A}, BH, "0.100000000000", {0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}},
        {F::Float64, {0x3F20, 0, 0, 0}, BH, "0.000122070312", {0x3F, 0x20, 0, 0, 0, 0, 0, 0}},  // 2^-13: tie to even
        {F::Float64, {0x3F38, 0, 0, 0}, BH, "0.000366210938", {0x3F, 0x38, 0, 0, 0, 0, 0, 0}},  // 3 * 2^-13
        {F::Float64, {0x8000, 0, 0, 0}, BH, "-0.000000000000", {0x80, 0, 0, 0, 0, 0, 0, 0}},
        {F::Float64, {0xFFF8, 0, 0, 0}, BH, "NaN", {0xFF, 0xF8, 0, 0, 0, 0, 0, 0}},
        {F::Float64, {0xFFF0, 0, 0, 0}, BH, "-inf", {0xFF, 0xF0, 0, 0, 0, 0, 0, 0}},
    });
    // All integer digits, never an exponent.
    const std::string max = factory().format_data(Words{0x7FEF, 0xFFFF, 0xFFFF, 0xFFFF}, DataFormat::Float64, BH).display_value;
    // The largest double has 309 integer digits, plus the point and twelve decimals.
    EXPECT_EQ(max.size(), 309u + 13u);
    EXPECT_TRUE(max.starts_with("179769313486231570814527423731704356798070567525844996598917476803157260780"));
    EXPECT_TRUE(max.ends_with("858368.000000000000"));
}

TEST(DataFormatterFormat, HexBinaryAndAsciiUseEveryRegister) {
    using F = DataFormat;
    // In these rows Hex and Binary print each register as 0x plus four uppercase hex digits, or
    // sixteen binary digits, even under LL and LH. Ascii does swap characters under LittleEndian.
    // Bytes outside the printable range, including 0x00, 0x1F, 0x7F and 0xFF, print as ".", while
    // space and "~" are kept.
    expect_formats({
        {F::Hex, {0x00AB, 0x1234}, BH, "0x00AB 0x1234", {0x00, 0xAB, 0x12, 0x34}},
        {F::Hex, {0xBEEF}, LL, "0xBEEF", {0xBE, 0xEF}},
        {F::Binary, {5}, BH, "0000000000000101", {0x00, 0x05}},
        {F::Binary, {0xFFFF, 0x8000}, LH, "1111111111111111 1000000000000000", {0xFF, 0xFF, 0x80, 0x00}},
        {F::Ascii, {0x4142}, BH, "AB", {0x41, 0x42}},
        {F::Ascii, {0x4142}, LH, "BA", {0x42, 0x41}},
        {F::Ascii, {0x0041}, BH, ".A", {0x00, 0x41}},
        {F::Ascii, {0x7F20, 0xFF7E, 0x1F00}, BH, ". .~..", {0x7F, 0x20, 0xFF, 0x7E, 0x1F, 0x00}},
    });
}

TEST(DataFormatterFormat, TooFewRegistersFail) {
    const std::string prefix = "Configuration error in field 'raw_data': ";
    struct Case { DataFormat format; Words words; std::string text; };
    // Single-register formats report "No data provided" for an empty input, while multi-register
    // formats name the count they need and the count given. The Ascii format is spelled "ASCII" in
    // its message.
    const Case cases[] = {
        {DataFormat::Int16, {}, prefix + "No data provided for Int16 formatting"},
        {DataFormat::UInt16, {}, prefix + "No data provided for UInt16 formatting"},
        {DataFormat::Hex, {}, prefix + "No data provided for Hex formatting"},
        {DataFormat::Binary, {}, prefix + "No data provided for Binary formatting"},
        {DataFormat::Ascii, {}, prefix + "No data provided for ASCII formatting"},
        {DataFormat::Int32, {}, prefix + "Int32 formatting requires 2 registers (Provided: '0 registers')"},
        {DataFormat::UInt32, {1}, prefix + "UInt32 formatting requires 2 registers (Provided: '1 registers')"},
        {DataFormat::Float32, {1}, prefix + "Float32 formatting requires 2 registers (Provided: '1 registers')"},
        {DataFormat::Float64, {1, 2, 3}, prefix + "Float64 formatting requires 4 registers (Provided: '3 registers')"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_failure(c.format, c.words), c.text);
}

TEST(DataFormatterParse, AcceptedTexts) {
    using F = DataFormat;
    struct Case { DataFormat format; std::string text; FormatConfig config; Words words; };
    // Integers accept a leading + or - and leading zeros. Floats accept forms such as ".25", "1."
    // and exponents, any case of inf, infinity and nan, and values that underflow to a subnormal
    // or to zero. Hex tokens may carry "0x"/"0X", repeated as in these rows, and a leading "+".
    // Ascii packs two UTF-8 bytes per register, padding an odd count with 0x00, and the empty
    // string gives no registers.
    const Case cases[] = {
        {F::Int16, "+7", BH, {7}},
        {F::Int16, "-0007", BH, {0xFFF9}},
        {F::Int16, "-2", LH, {0xFEFF}},
        {F::Int16, "-32768", BH, {0x8000}},
        {F::UInt16, "65535", BH, {0xFFFF}},
        {F::UInt16, "384", LL, {0x0180}},
        {F::Int32, "65536", BH, {1, 0}},
        {F::Int32, "65536", BL, {0, 1}},
        {F::Int32, "1", LH, {0x0100, 0}},
        {F::Int32, "-2147483648", BH, {0x8000, 0}},
        {F::UInt32, "+4294967295", BH, {0xFFFF, 0xFFFF}},
        {F::UInt32, "287454020", LL, {0x2211, 0x4433}},
        {F::Float32, "1.5", BH, {0x3FC0, 0}},
        {F::Float32, "1.5", LL, {0xC03F, 0}},
        {F::Float32, "0.1", BH, {0x3DCC, 0xCCCD}},  // rounded once, straight to single precision
        {F::Float32, "+.25", BH, {0x3E80, 0}},
        {F::Float32, "1.", BH, {0x3F80, 0}},
        {F::Float32, "2.5E-1", BH, {0x3E80, 0}},
        {F::Float32, "-0", BH, {0x8000, 0}},
        {F::Float32, "inf", BH, {0x7F80, 0}},
        {F::Float32, "-Infinity", BH, {0xFF80, 0}},
        {F::Float32, "NaN", BH, {0x7FC0, 0}},
        {F::Float32, "-nan", BH, {0xFFC0, 0}},
        {F::Float32, "3.40282350e38", BH, {0x7F7F, 0xFFFF}},  // above the largest float, still rounds down to it
        {F::Float32, "1e-45", BH, {0, 1}},
        {F::Float32, "1e-46", BH, {0, 0}},
        {F::Float32, "-0.00000000000000000000000000000000000000000000000001", BH, {0x8000, 0}},
        {F::Float32, "0e999999", BH, {0, 0}},
        {F::Float64, "1.5", BH, {0x3FF8, 0, 0, 0}},
        {F::Float64, "1.5", BL, {0, 0, 0, 0x3FF8}},
        {F::Float64, "1.5", LH, {0, 0, 0, 0xF83F}},
        {F::Float64, "1.5", LL, {0xF83F, 0, 0, 0}},
        {F::Float64, "4.9e-324", BH, {0, 0, 0, 1}},
        {F::Float64, "1.7976931348623157e308", BH, {0x7FEF, 0xFFFF, 0xFFFF, 0xFFFF}},
        {F::Float64, "-INF", BH, {0xFFF0, 0, 0, 0}},
        {F::Float64, "nan", BH, {0x7FF8, 0, 0, 0}},
        {F::Float64, "-1e-400", BH, {0x8000, 0, 0, 0}},
        {F::Hex, "0x0a 0XFF ff", BH, {10, 255, 255}},
        {F::Hex, "0x0x10", BH, {16}},
        {F::Hex, "0X0X10 0x+1f +ff 00000000ffff", BH, {16, 31, 255, 0xFFFF}},
        {F::Hex, " \t1\n\r 2 ", BH, {1, 2}},
        {F::Hex, "1\u00A02\u30003\u20284", BH, {1, 2, 3, 4}},  // Unicode white space separates too
        {F::Binary, "101 +11", LL, {5, 3}},
        {F::Binary, "1111111111111111", BH, {0xFFFF}},
        {F::Ascii, "ABC", BH, {0x4142, 0x4300}},
        {F::Ascii, "ABC", LH, {0x4241, 0x0043}},
        {F::Ascii, "\u00E9", BH, {0xC3A9}},  // UTF-8 bytes, as they are
        {F::Ascii, "", BH, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(name_of(c.format)) + " <- " + c.text);
        EXPECT_EQ(factory().parse_data(c.text, c.format, c.config), c.words);
    }
}

TEST(DataFormatterParse, RefusedTexts) {
    using F = DataFormat;
    struct Case { DataFormat format; std::string text; };
    // Integers refuse surrounding white space, a lone sign, decimal points, exponents, hex, and
    // values outside their range, including "-0" for UInt16. Floats refuse decimal commas, hex
    // floats, NaN payloads, suffixes and doubled signs.
    const Case invalid_numbers[] = {
        {F::Int16, "40000"}, {F::Int16, "-32769"}, {F::Int16, "1.5"}, {F::Int16, ""}, {F::Int16, " 1"},
        {F::Int16, "1 "}, {F::Int16, "+"}, {F::Int16, "-"}, {F::Int16, "+-1"}, {F::Int16, "0x10"},
        {F::UInt16, "-0"}, {F::UInt16, "65536"}, {F::UInt16, "99999999999999999999999"},
        {F::Int32, "2147483648"}, {F::Int32, "1e3"}, {F::UInt32, "-1"}, {F::UInt32, "4294967296"},
        {F::Float32, ""}, {F::Float32, " 1.5"}, {F::Float32, "1.5 "}, {F::Float32, "1,5"}, {F::Float32, "."},
        {F::Float32, "e5"}, {F::Float32, "1e"}, {F::Float32, "1e+"}, {F::Float32, "0x1p3"}, {F::Float32, "nan(1)"},
        {F::Float32, "infinit"}, {F::Float32, "--1"}, {F::Float32, "+-1"}, {F::Float32, "1.5f"}, {F::Float32, "+"},
        {F::Float64, "1,5"}, {F::Float64, "0x10"}, {F::Float64, "1.2.3"}, {F::Float64, "nan()"},
        // Beyond the format's range (an infinity is only taken when typed as one).
        {F::Float32, "3.5e38"}, {F::Float32, "-1e39"}, {F::Float32, "1000000000000000000000000000000000000000"},
        {F::Float32, "-340282356779733661637539395458142568448.0"},  // the tie above the largest float rounds up
        {F::Float32, "1e99999999999999999999"}, {F::Float64, "1e309"}, {F::Float64, "-1.8e308"},
    };
    for (const auto& c : invalid_numbers) EXPECT_EQ(parse_failure(c.format, c.text), invalid_value_text(c.format, c.text));

    const std::string prefix = "Configuration error in field 'formatted_value': ";
    struct TextCase { DataFormat format; std::string text; std::string failure; };
    // Hex and Binary errors name the first bad token alone, not the whole input. In "1 0X0x10 zz",
    // the mixed-case doubled prefix is rejected before "zz" is reached. Negative hex, hex over 16
    // bits, binary over 16 digits and a "0b" prefix are refused. Input with no tokens gets its own
    // message.
    const TextCase token_failures[] = {
        {F::Hex, "0x", prefix + "Invalid hex value: 0x (Provided: '0x')"},
        {F::Hex, "10000", prefix + "Invalid hex value: 10000 (Provided: '10000')"},
        {F::Hex, "1 0X0x10 zz", prefix + "Invalid hex value: 0X0x10 (Provided: '0X0x10')"},
        {F::Hex, "-1", prefix + "Invalid hex value: -1 (Provided: '-1')"},
        {F::Hex, "", prefix + "No valid hex values found (Provided: '')"},
        {F::Hex, " \t\n", prefix + "No valid hex values found (Provided: ' \t\n')"},
        {F::Binary, "101 102", prefix + "Invalid binary value: 102 (Provided: '102')"},
        {F::Binary, "0b101", prefix + "Invalid binary value: 0b101 (Provided: '0b101')"},
        {F::Binary, "10000000000000000", prefix + "Invalid binary value: 10000000000000000 (Provided: '10000000000000000')"},
        {F::Binary, "", prefix + "No valid binary values found (Provided: '')"},
    };
    for (const auto& c : token_failures) EXPECT_EQ(parse_failure(c.format, c.text), c.failure);
}

TEST(DataFormatterParse, ParsedWordsFormatBackToTheSameText) {
    struct Case { DataFormat format; std::string text; };
    // Each text is written exactly as the formatter displays it, so parsing under any of the four
    // configs and formatting back under the same config must return the identical string.
    const Case cases[] = {
        {DataFormat::Int16, "-32767"},
        {DataFormat::UInt16, "65534"},
        {DataFormat::Int32, "-2147418114"},
        {DataFormat::UInt32, "4275830802"},
        {DataFormat::Float32, "-1234.250000"},
        {DataFormat::Float64, "-1234.250000000000"},
        {DataFormat::Float64, "0.100000000000"},
        {DataFormat::Hex, "0x0000 0xFFFF 0x0A0B"},
        {DataFormat::Binary, "0000000000000000 1111111111111111 0000101000001011"},
        {DataFormat::Ascii, "AB !"},
    };
    for (const auto& c : cases)
        for (const FormatConfig& config : {BH, BL, LH, LL}) {
            SCOPED_TRACE(std::string(name_of(c.format)) + " " + c.text + " " + std::string(name_of(config.byte_order)) +
                         " " + std::string(name_of(config.word_order)));
            const Words words = factory().parse_data(c.text, c.format, config);
            EXPECT_EQ(factory().format_data(words, c.format, config).display_value, c.text);
        }
}

TEST(DataFormatterLocale, ACommaLocaleChangesNoText) {
    // setlocale returns a pointer into storage that later calls may overwrite, so the current name
    // is copied before the locale is changed.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    const char* comma_locale = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"})
        if (std::setlocale(LC_NUMERIC, name)) {
            comma_locale = name;
            break;
        }
    // GTEST_SKIP returns from the test, so nothing below runs without a decimal-comma locale.
    if (!comma_locale) GTEST_SKIP() << "no locale with a decimal comma is installed";

    const auto display = factory().format_data(Words{0x3FC0, 0}, DataFormat::Float32, BH).display_value;
    const auto words = factory().parse_data("1.5", DataFormat::Float64, BH);
    const auto comma = parse_failure(DataFormat::Float32, "1,5");
    // The locale is restored before any expectation is checked, so the rest of the process sees
    // the saved locale whatever the results are.
    std::setlocale(LC_NUMERIC, saved.c_str());

    EXPECT_EQ(display, "1.500000");
    EXPECT_EQ(words, (Words{0x3FF8, 0, 0, 0}));
    EXPECT_EQ(comma, invalid_value_text(DataFormat::Float32, "1,5"));
}

TEST(DataFormatterFactory, HoldsOneFormatterPerFormat) {
    struct Case { DataFormat format; std::size_t count; std::string_view name; };
    const Case cases[] = {
        {DataFormat::Int16, 1, "Int16"},     {DataFormat::UInt16, 1, "UInt16"},   {DataFormat::Int32, 2, "Int32"},
        {DataFormat::UInt32, 2, "UInt32"},   {DataFormat::Float32, 2, "Float32"}, {DataFormat::Float64, 4, "Float64"},
        {DataFormat::Hex, 1, "Hex"},         {DataFormat::Binary, 1, "Binary"},   {DataFormat::Ascii, 1, "ASCII"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(factory().formatter(c.format).register_count(), c.count);
        EXPECT_EQ(factory().formatter(c.format).format_name(), c.name);
    }
    auto formats = factory().available_formats();
    // Sorted first, so the check does not depend on the order available_formats returns.
    std::sort(formats.begin(), formats.end());
    EXPECT_EQ(formats, (std::vector<DataFormat>{DataFormat::Int16, DataFormat::UInt16, DataFormat::Int32, DataFormat::UInt32,
                                                DataFormat::Float32, DataFormat::Float64, DataFormat::Hex,
                                                DataFormat::Binary, DataFormat::Ascii}));
}

TEST(DataFormatterOrders, VariantNamesReadBackExactly) {
    EXPECT_EQ(name_of(ByteOrder::LittleEndian), "LittleEndian");
    EXPECT_EQ(name_of(WordOrder::LowFirst), "LowFirst");
    EXPECT_EQ(byte_order_from_name("BigEndian"), ByteOrder::BigEndian);
    EXPECT_EQ(word_order_from_name("HighFirst"), WordOrder::HighFirst);
    // Lookups are exact: a different case or a shortened name gives std::nullopt rather than a
    // guess.
    EXPECT_EQ(byte_order_from_name("bigendian"), std::nullopt);
    EXPECT_EQ(word_order_from_name("High"), std::nullopt);
}
