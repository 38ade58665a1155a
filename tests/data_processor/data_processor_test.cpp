/*
 * Exercises the register data processor end to end: decoding raw 16-bit words by a per-register
 * format, scaling the displayed value, parsing text back to words, and editing the per-job,
 * per-address configuration table. Each DataProcessor keeps its configs in a RegisterConfigTable,
 * which the poisoning test passes in shared so it can make a write fail through the table
 * directly. Failures are checked by their full display text through failure_of. The closing test
 * pins the JSON read and write forms of the config and result records, including the exact read
 * error texts.
 */
#include "data_processor/data_processor.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

using namespace pellorin;
using json::Json;

namespace {

// Little-endian bytes with the high word first; in the parse test it turns -2, 0xFFFE, into the
// stored word 0xFEFF.
constexpr FormatConfig kLittleHigh{ByteOrder::LittleEndian, WordOrder::HighFirst};

// Every config built here has scaling enabled; units default to none, which leaves the display
// without a suffix.
ScalingConfig scaling(double factor, double offset, std::string units = "") {
    return {.enabled = true, .scale_factor = factor, .offset = offset, .units = std::move(units)};
}

// The display text of a failure, or "" when the call succeeded.
template <class F>
std::string failure_of(F&& call) {
    // Only DrellisError is caught; any other exception escapes and fails the calling test.
    try {
        call();
    } catch (const DrellisError& e) {
        return e.text();
    }
    return "";
}

}  // namespace

// Values are shown with six decimals rounded half to even, then trailing zeros and the point are
// dropped, and a negative value that rounds to zero keeps its sign. 0.0078125 is exact in binary,
// so its seventh digit is a true tie between 0.007812 and 0.007813 and goes to the even 2;
// 0.0234375 goes up to 0.023438 for the same reason.
TEST(ScaledDisplay, SixDecimalsHalfToEvenWithoutTrailingZeros) {
    struct Row { double value; const char* text; };
    const Row rows[] = {
        {21.0, "21"},
        {123.4, "123.4"},
        {1.5, "1.5"},
        {1e-7, "0"},
        {-1e-7, "-0"},
        {0.0078125, "0.007812"},  // exact tie: to the even digit
        {0.0234375, "0.023438"},
        {655350000000000.0, "655350000000000"},
        {1e22, "10000000000000000000000"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    // Streaming the value names the failing row.
    for (const auto& row : rows) EXPECT_EQ(scaled_display_text(row.value), row.text) << row.value;
}

// With no config the register is read as UInt16 from its first word only, so 7 is ignored, and the
// given quality is kept. Looking up the config afterwards still finds nothing.
TEST(DataProcessor, UnconfiguredRegisterUsesTheDefaultWithoutStoringIt) {
    DataProcessor processor;
    // Taken before the call so the timestamp is shown to be set during processing.
    const auto before = std::chrono::system_clock::now();
    const std::uint16_t words[] = {1234, 7};
    ProcessedData result = processor.process_register_data("s1", 9, words, DataQuality::Stale);

    const RegisterValue& value = result.register_value;
    EXPECT_EQ(value.address, 9);
    EXPECT_EQ(value.raw_value, 1234);
    EXPECT_EQ(value.formatted_value, "1234");
    EXPECT_EQ(value.format, DataFormat::UInt16);
    EXPECT_EQ(value.quality, DataQuality::Stale);
    EXPECT_GE(value.timestamp, before);
    EXPECT_FALSE(result.scaled_value);
    EXPECT_FALSE(result.scaled_display);
    EXPECT_FALSE(processor.get_register_config("s1", 9));
}

// The scale is applied to the number as displayed, not to the decoded bits. 0.1f is really
// 0.100000001490116, which times 10 would miss 1, but its text "0.1" times 10 gives exactly 1. Hex
// and Binary use only the first word (255 times 2 is 510; 5 plus 1 is 6), and Int32 with the high
// word first reads 0xFFFFFFFE as -2.
TEST(DataProcessor, ScalesFromTheDisplayedValue) {
    const float nearest_tenth = 0.1f;
    // The float's bits are split high word first to match the default word order.
    const auto tenth_bits = std::bit_cast<std::uint32_t>(nearest_tenth);
    struct Row {
        DataFormat format;
        std::vector<std::uint16_t> words;
        ScalingConfig scaling;
        // NaN never compares equal, so non-finite results are only checked for not being finite.
        std::optional<double> value;  // nullopt: not finite
        const char* display;
    };
    const Row rows[] = {
        {DataFormat::UInt16, {10}, scaling(2, 1), 21.0, "21"},
        {DataFormat::UInt16, {1234}, scaling(0.1, 0, "V"), 1234 * 0.1, "123.4 V"},
        {DataFormat::UInt16, {1}, scaling(1, 0.5), 1.5, "1.5"},
        {DataFormat::UInt16, {1}, scaling(0.0000001, 0), 0.0000001, "0"},
        {DataFormat::UInt16, {1}, scaling(-0.0000001, 0), -0.0000001, "-0"},
        {DataFormat::Int16, {0xFFFF}, scaling(3, 0, "A"), -3.0, "-3 A"},
        {DataFormat::Int32, {0xFFFF, 0xFFFE}, scaling(1, 0), -2.0, "-2"},
        {DataFormat::Hex, {0x00FF, 0x0001}, scaling(2, 0), 510.0, "510"},
        {DataFormat::Binary, {5, 0xFFFF}, scaling(1, 1), 6.0, "6"},
        {DataFormat::Float32,
         {static_cast<std::uint16_t>(tenth_bits >> 16), static_cast<std::uint16_t>(tenth_bits)},
         scaling(10, 0), 1.0, "1"},
        {DataFormat::Float32, {0x7FC0, 0x0000}, scaling(2, 0, "V"), std::nullopt, "NaN V"},
        {DataFormat::Float32, {0x7F80, 0x0000}, scaling(-1, 0), std::nullopt, "-inf"},
        {DataFormat::UInt16, {65535}, scaling(1e308, 0), std::nullopt, "inf"},
    };
    for (const auto& row : rows) {
        // A fresh processor per row keeps one row's config from reaching the next.
        DataProcessor processor;
        processor.update_register_format("job", 3, row.format, std::nullopt);
        processor.update_register_scaling("job", 3, row.scaling);
        ProcessedData result = processor.process_register_data("job", 3, row.words, DataQuality::Good);
        SCOPED_TRACE(row.display);
        ASSERT_TRUE(result.scaled_value);
        // Exact equality holds because the expected value is computed with the same double
        // arithmetic, e.g. 1234 * 0.1.
        if (row.value) EXPECT_EQ(*result.scaled_value, *row.value);
        else EXPECT_FALSE(std::isfinite(*result.scaled_value));
        EXPECT_EQ(result.scaled_display, row.display);
    }
}

// Configuring scaling on an ASCII register is accepted; the error only comes when data is
// processed. Address 5 has no config, so both its processing and its parsing fall back to UInt16,
// which rejects a negative text.
TEST(DataProcessor, FailuresHaveTheirExactTexts) {
    DataProcessor processor;
    processor.update_register_format("job", 1, DataFormat::Ascii, std::nullopt);
    processor.update_register_scaling("job", 1, scaling(1, 0));
    processor.update_register_format("job", 2, DataFormat::Float64, std::nullopt);
    const std::uint16_t one[] = {0x4142};
    const std::uint16_t three[] = {1, 2, 3};

    // std::function lets the differently typed lambdas share one array.
    struct Row { std::function<void()> call; const char* text; };
    const Row rows[] = {
        {[&] { processor.process_register_data("job", 1, one, DataQuality::Good); },
         "Configuration error in field 'format': ASCII format cannot be scaled (Provided: 'ASCII')"},
        {[&] { processor.process_register_data("job", 2, three, DataQuality::Good); },
         "Configuration error in field 'raw_data': Float64 formatting requires 4 registers (Provided: '3 registers')"},
        {[&] { processor.process_register_data("job", 5, {}, DataQuality::Good); },
         "Configuration error in field 'raw_data': No data provided for UInt16 formatting"},
        {[&] { processor.parse_formatted_value("job", 5, "-2"); },
         "Configuration error in field 'formatted_value': Invalid UInt16 value: -2 (Provided: '-2')"},
    };
    for (const auto& row : rows) EXPECT_EQ(failure_of(row.call), row.text);
}

// Each update first creates the address's default config if it is missing, then changes only its
// own part. A format update with no byte and word order keeps the stored ones, and a label of
// nullopt removes the label. Updates create no configs for other addresses or jobs.
TEST(DataProcessor, UpdatesChangeOnePartAndCreateTheDefaultFirst) {
    DataProcessor processor;
    auto expected = RegisterProcessingConfig::default_for(4);

    processor.update_register_label("job", 4, "Pump");
    expected.label = "Pump";
    EXPECT_EQ(processor.get_register_config("job", 4), expected);

    processor.update_register_format("job", 4, DataFormat::Int16, kLittleHigh);
    expected.format = DataFormat::Int16;
    expected.format_config = kLittleHigh;
    processor.update_register_format("job", 4, DataFormat::Hex, std::nullopt);  // keeps the byte and word order
    expected.format = DataFormat::Hex;
    EXPECT_EQ(processor.get_register_config("job", 4), expected);

    processor.update_register_scaling("job", 4, scaling(2, 1, "bar"));
    expected.scaling = scaling(2, 1, "bar");
    processor.update_register_label("job", 4, std::nullopt);
    expected.label.reset();
    EXPECT_EQ(processor.get_register_config("job", 4), expected);

    processor.update_register_format("job", 5, DataFormat::Float32, std::nullopt);
    auto fresh = RegisterProcessingConfig::default_for(5);
    fresh.format = DataFormat::Float32;
    EXPECT_EQ(processor.get_register_config("job", 5), fresh);
    EXPECT_FALSE(processor.get_register_config("job", 6));
    EXPECT_FALSE(processor.get_register_config("other", 4));
}

// The config is stored under its own address field, replacing the label set before. Clearing a job
// removes keys that begin with the job name and a colon, so "job1" leaves "job10" and "ab" alone.
// Clearing a job with no configs does nothing.
TEST(DataProcessor, SetStoresUnderTheConfigsOwnAddressAndClearRemovesOneJob) {
    DataProcessor processor;
    RegisterProcessingConfig config{.address = 7, .format = DataFormat::Int32, .format_config = kLittleHigh,
                                    .scaling = scaling(0.5, 2, "C"), .label = "T"};
    processor.update_register_label("A", 7, "old");
    processor.set_register_config("A", config);
    EXPECT_EQ(processor.get_register_config("A", 7), config);
    EXPECT_FALSE(processor.get_register_config("A", 8));

    for (const char* job : {"job1", "job10", "a", "a:b", "ab"}) processor.update_register_label(job, 5, job);
    processor.clear_job_configs("job1");
    processor.clear_job_configs("a");
    processor.clear_job_configs("nothing");
    EXPECT_FALSE(processor.get_register_config("job1", 5));
    EXPECT_TRUE(processor.get_register_config("job10", 5));
    EXPECT_FALSE(processor.get_register_config("a", 5));
    EXPECT_FALSE(processor.get_register_config("a:b", 5));  // its key starts with "a:"
    EXPECT_TRUE(processor.get_register_config("ab", 5));
    EXPECT_TRUE(processor.get_register_config("A", 7));
}

// Each word is processed as a single-register read at its own address, counted from the start with
// 16-bit wraparound. The word after 65535 therefore lands on address 0, whose Hex format shows it
// as "0x0007". The quality applies to every result.
TEST(DataProcessor, JobDataProcessesEachWordAloneAndWrapsTheAddress) {
    DataProcessor processor;
    processor.update_register_format("job", 0, DataFormat::Hex, std::nullopt);
    const std::uint16_t words[] = {65535, 7};
    auto results = processor.process_job_data("job", 65535, words, DataQuality::Bad);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].register_value.address, 65535);
    EXPECT_EQ(results[0].register_value.formatted_value, "65535");
    EXPECT_EQ(results[1].register_value.address, 0);
    EXPECT_EQ(results[1].register_value.formatted_value, "0x0007");
    EXPECT_EQ(results[1].register_value.quality, DataQuality::Bad);

    EXPECT_TRUE(processor.process_job_data("job", 0, {}, DataQuality::Good).empty());

    // A two-word format cannot be shown from one word; the block as a whole can.
    processor.update_register_format("job", 1, DataFormat::Int32, std::nullopt);
    const std::uint16_t block[] = {1, 0};
    // Word 1 reaches address 1 alone, so its Int32 format fails the whole call. Given both words
    // at address 1, 1 high and 0 low decode to 65536.
    EXPECT_EQ(failure_of([&] { processor.process_job_data("job", 0, block, DataQuality::Good); }),
              "Configuration error in field 'raw_data': Int32 formatting requires 2 registers (Provided: '1 registers')");
    EXPECT_EQ(processor.process_register_data("job", 1, block, DataQuality::Good).register_value.formatted_value,
              "65536");
}

// Parsing uses the stored format and byte order but not the scale: -2 as Int16 is 0xFFFE,
// byte-swapped to 0xFEFF. An unconfigured address parses as UInt16, which accepts a leading plus.
TEST(DataProcessor, ParsesWithTheStoredFormatIgnoringScaling) {
    DataProcessor processor;
    processor.update_register_format("job", 2, DataFormat::Int16, kLittleHigh);
    processor.update_register_scaling("job", 2, scaling(10, 5));
    EXPECT_EQ(processor.parse_formatted_value("job", 2, "-2"), std::vector<std::uint16_t>{0xFEFF});
    EXPECT_EQ(processor.parse_formatted_value("job", 3, "+7"), std::vector<std::uint16_t>{7});
}

// A write callback that throws leaves the table poisoned. The exception itself reaches the caller
// unchanged. From then on every read and every write through the processor fails with a fixed
// system error, even after repeated failures.
TEST(DataProcessor, AChangeThatThrowsPoisonsTheTableForGood) {
    auto table = std::make_shared<RegisterConfigTable>();
    DataProcessor processor(table);
    processor.update_register_label("job", 1, "kept");

    EXPECT_THROW(table->write([](RegisterConfigTable::Map& configs) {
        configs.clear();
        throw std::runtime_error("failed half way");
    }), std::runtime_error);

    const std::string read_failure =
        "System error in DataProcessor: Failed to acquire read lock on register configs (Source: RwLock poisoned)";
    const std::string write_failure =
        "System error in DataProcessor: Failed to acquire write lock on register configs (Source: RwLock poisoned)";
    const std::uint16_t word[] = {1};
    // Rows refer to the two strings above, which outlive the array.
    struct Row { std::function<void()> call; const std::string& text; };
    const Row rows[] = {
        {[&] { processor.get_register_config("job", 1); }, read_failure},
        {[&] { processor.process_register_data("job", 1, word, DataQuality::Good); }, read_failure},
        {[&] { processor.process_job_data("job", 1, word, DataQuality::Good); }, read_failure},
        {[&] { processor.parse_formatted_value("job", 1, "1"); }, read_failure},
        {[&] { processor.set_register_config("job", RegisterProcessingConfig::default_for(1)); }, write_failure},
        {[&] { processor.update_register_label("job", 1, "x"); }, write_failure},
        {[&] { processor.update_register_format("job", 1, DataFormat::Hex, std::nullopt); }, write_failure},
        {[&] { processor.update_register_scaling("job", 1, scaling(1, 0)); }, write_failure},
        {[&] { processor.clear_job_configs("job"); }, write_failure},
    };
    for (const auto& row : rows) EXPECT_EQ(failure_of(row.call), row.text);
    // Still poisoned after the failures above; an empty job list needs no lock.
    EXPECT_EQ(failure_of([&] { processor.get_register_config("job", 1); }), read_failure);
    EXPECT_TRUE(processor.process_job_data("job", 1, {}, DataQuality::Good).empty());
}

// Reading accepts each record as an object or as an array of its fields in order, and a variant
// either as a string or as an object holding null. Unknown fields are ignored, and an absent label
// reads as none. Writing always produces objects, with the label present as null.
TEST(ProcessingRecords, JsonForms) {
    const auto config = json::read_value<RegisterProcessingConfig>(Json::parse(
        R"({"address":7,"format":"Int32","format_config":["LittleEndian",{"LowFirst":null}],
            "scaling":[true,2,-0.5,"V"],"extra":1})"));
    // The factor read as the integer 2 is written back as 2.0.
    EXPECT_EQ(json::dump_compact(json::write(config)),
              R"({"address":7,"format":"Int32","format_config":{"byte_order":"LittleEndian","word_order":"LowFirst"},)"
              R"("scaling":{"enabled":true,"scale_factor":2.0,"offset":-0.5,"units":"V"},"label":null})");
    EXPECT_EQ(json::read_value<RegisterProcessingConfig>(json::write(config)), config);
    // The array form must carry all five fields, the label included, as the fifth error row shows.
    EXPECT_EQ(json::read_value<RegisterProcessingConfig>(
                  Json::parse(R"([7,"Int32",["LittleEndian","LowFirst"],[true,2,-0.5,"V"],null])")),
              config);

    struct Row { const char* json; const char* error; };
    // Each row breaks one rule: an object must have all its fields, variant names are case
    // sensitive, numbers cannot be null, arrays need their exact length, and the address must fit
    // in 16 bits.
    const Row rows[] = {
        {R"({"address":1,"format":"Hex","format_config":{"byte_order":"BigEndian"},"scaling":[false,1,0,""]})",
         "missing field `word_order`"},
        {R"({"address":1,"format":"Hex","format_config":["bigendian","HighFirst"],"scaling":[false,1,0,""]})",
         "unknown variant `bigendian`, expected `BigEndian` or `LittleEndian`"},
        {R"({"address":1,"format":"Hex","format_config":["BigEndian","HighFirst"],"scaling":[false,null,0,""]})",
         "invalid type: null, expected f64"},
        {R"({"address":1,"format":"Hex","format_config":["BigEndian","HighFirst"],"scaling":[false,1,0]})",
         "invalid length 3, expected struct ScalingConfig with 4 elements"},
        {R"([1,"Hex",["BigEndian","HighFirst"],[false,1,0,""]])",
         "invalid length 4, expected struct RegisterProcessingConfig with 5 elements"},
        {R"({"address":65536,"format":"Hex","format_config":["BigEndian","HighFirst"],"scaling":[false,1,0,""]})",
         "invalid value: integer `65536`, expected u16"},
    };
    for (const auto& row : rows) {
        try {
            json::read_value<RegisterProcessingConfig>(Json::parse(row.json));
            // Reached only if the read succeeds.
            ADD_FAILURE() << "read " << row.json;
        } catch (const json::ReadError& e) {
            EXPECT_EQ(std::string(e.what()), row.error);
        }
    }

    // A NaN scaled value is written as null, and a timestamp as seconds and nanoseconds since the
    // epoch.
    ProcessedData nan{.register_value = {.address = 1, .raw_value = 2, .formatted_value = "NaN",
                                         .format = DataFormat::Float32, .timestamp = json::SystemTime{},
                                         .quality = DataQuality::Good},
                      .scaled_value = std::numeric_limits<double>::quiet_NaN(),
                      .scaled_display = "NaN"};
    EXPECT_EQ(json::dump_compact(json::write(nan)),
              R"({"register_value":{"address":1,"raw_value":2,"formatted_value":"NaN","format":"Float32",)"
              R"("timestamp":{"secs_since_epoch":0,"nanos_since_epoch":0},"quality":"Good"},)"
              R"("scaled_value":null,"scaled_display":"NaN"})");
}
