// One nesting limit for every JSON reader and writer: 128 levels pass, 129
// are refused with one clear text, and no reader recurses past the limit.

#include "models/connection_config.hpp"
#include "models/json_node.hpp"
#include "models/json_record.hpp"
#include "models/json_text.hpp"

#include <gtest/gtest.h>

using namespace pellorin;
using json::Json;

namespace {

// levels arrays around a 1, or objects {"k": ...} when objects is set.
std::string nested_text(std::size_t levels, bool objects = false) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += objects ? "{\"k\":" : "[";
    text += "1";
    for (std::size_t i = 0; i < levels; ++i) text += objects ? "}" : "]";
    return text;
}

// The same value built without any parser.
Json nested_value(std::size_t levels) {
    Json value = 1;
    for (std::size_t i = 0; i < levels; ++i) value = Json::array({std::move(value)});
    return value;
}

const std::string kRefused = "JSON nested deeper than 128 levels";

TEST(JsonNesting, TheLimitIsOneHundredTwentyEightLevels) {
    EXPECT_EQ(json::kMaxNestingDepth, 128u);
    EXPECT_EQ(std::string(json::kNestingTooDeep), kRefused);
}

TEST(JsonNesting, TheTextReaderTakesTheLimitAndRefusesOneMore) {
    for (bool objects : {false, true}) {
        SCOPED_TRACE(objects ? "objects" : "arrays");
        EXPECT_NO_THROW(json::parse_text(nested_text(128, objects)));
        try {
            json::parse_text(nested_text(129, objects));
            ADD_FAILURE() << "129 levels were read";
        } catch (const json::ReadError& e) {
            EXPECT_EQ(e.message(), kRefused);
            const std::size_t column = objects ? 128 * 5 + 1 : 129;
            EXPECT_EQ(std::string(e.what()), kRefused + " at line 1 column " + std::to_string(column));
        }
    }
}

TEST(JsonNesting, TheValueReaderChecksBeforeParsing) {
    ASSERT_TRUE(json::parse_value_text(nested_text(128)).has_value());
    EXPECT_EQ(*json::parse_value_text(nested_text(128)), nested_value(128));
    try {
        json::parse_value_text("{\"a\":\n" + nested_text(200));
        ADD_FAILURE() << "200 levels were read";
    } catch (const json::ReadError& e) {
        EXPECT_EQ(std::string(e.what()), kRefused + " at line 2 column 128");
    }
    // Brackets inside strings, escaped quotes included, do not count.
    const std::string in_string = "[\"" + std::string(300, '[') + "\\\"" + std::string(300, '{') + "\"]";
    EXPECT_TRUE(json::parse_value_text(in_string).has_value());
    EXPECT_FALSE(json::parse_value_text("[1,").has_value());  // not JSON: nothing
    // Far deeper than any stack could recurse: refused, not a crash.
    EXPECT_THROW(json::parse_value_text(std::string(1'000'000, '[')), json::ReadError);
    EXPECT_THROW(json::parse_text(std::string(1'000'000, '{')), json::ReadError);
}

TEST(JsonNesting, ValueTreesFromElsewhereAreRefusedPastTheLimit) {
    EXPECT_NO_THROW(json::from_value(nested_value(128)));
    try {
        json::from_value(nested_value(129));
        ADD_FAILURE() << "129 levels were converted";
    } catch (const json::ReadError& e) {
        EXPECT_EQ(std::string(e.what()), kRefused);
    }
    // A tree 20,000 levels deep (nlohmann builds and frees it without recursing).
    EXPECT_THROW(json::from_value(nested_value(20'000)), json::ReadError);
    // Read as a record (as a command argument is).
    EXPECT_THROW(json::read_value<ConnectionConfig>(nested_value(20'000)), json::ReadError);
}

TEST(JsonNesting, WritersRefuseWhatCouldNotBeReadBack) {
    for (std::size_t levels : {1u, 127u, 128u}) {
        const Json value = nested_value(levels);
        EXPECT_EQ(json::to_value(json::parse_text(json::dump_compact(value))), value);
        EXPECT_EQ(json::to_value(json::parse_text(json::dump_pretty(value))), value);
    }
    const Json deep = nested_value(129);
    EXPECT_THROW(json::dump_compact(deep), json::NestingError);
    EXPECT_THROW(json::dump_pretty(deep), json::NestingError);
    std::string streamed;
    EXPECT_THROW(json::dump_pretty(deep, [&](std::string_view chunk) { streamed += chunk; }), json::NestingError);
    EXPECT_TRUE(streamed.empty());
    try {
        json::dump_compact(nested_value(20'000));
        ADD_FAILURE() << "20,000 levels were written";
    } catch (const json::NestingError& e) {
        EXPECT_EQ(std::string(e.what()), kRefused);
    }
}

}  // namespace
