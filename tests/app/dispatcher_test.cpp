/*
 * Tests the command dispatch layer. A handler receives an Invocation and returns JSON, and
 * run_handler wraps that in an ok or error Answer whose error text names the command and the
 * failing key. Dispatcher only runs handlers registered under an exact name in the CommandTable,
 * and the table accepts each name from kCommandNames once.
 */
#include "app/commands.hpp"
#include "app/dispatcher.hpp"
#include "models/register_records.hpp"

#include <future>
#include <set>

#include <gtest/gtest.h>

#include "support/fake_app_handle.hpp"

using namespace pellorin;
using namespace pellorin::app;

namespace {

// A handler shaped like the real ones: a required number, an optional text, a record.
Json sample_handler(Invocation& call) {
    // A missing key or an out-of-range value fails the whole call and names the key. For example,
    // 256 does not fit a u8.
    auto slave = call.arg<std::uint8_t>("slaveId");
    // An absent key and a JSON null both give an empty optional, so label comes back as null. A
    // non-string value is still refused.
    auto label = call.optional_arg<std::string>("label");
    auto format = call.arg<DataFormat>("newFormat");
    return Json{{"slave", slave}, {"label", label ? Json(*label) : Json(nullptr)}, {"format", name_of(format)}};
}

Answer call(const std::string& args) {
    // Each call gets a fresh AppState, so the rows share no state.
    AppState state;
    return run_handler(sample_handler, "update_register_format", Json::parse(args), state);
}

}  // namespace

// The 79 the front end was built on, the batch of a monitoring update's rows
// and the tail of a traffic log.
TEST(CommandNames, EightyOneDistinctNamesOfTheStatedShape) {
    // Duplicates collapse in the set, so a size of 81 shows that every name is distinct.
    std::set<std::string_view> names(kCommandNames.begin(), kCommandNames.end());
    EXPECT_EQ(names.size(), 81u);
    for (auto n : kCommandNames) {
        // Every name must be 9 to 30 characters long and must never be 12 or 27 characters long.
        EXPECT_GE(n.size(), 9u) << n;
        EXPECT_LE(n.size(), 30u) << n;
        EXPECT_NE(n.size(), 12u) << n;
        EXPECT_NE(n.size(), 27u) << n;
    }
}

TEST(Dispatch, ArgumentsAndAnswers) {
    struct Row { const char* args; bool ok; const char* answer; };
    // When both slaveId and newFormat are bad, only the slaveId error is reported, because keys
    // are read in handler order and the first failure ends the call. An array argument counts as
    // missing keys rather than positional values.
    const Row rows[] = {
        {R"({"slaveId":1,"newFormat":"Hex"})", true, R"({"slave":1,"label":null,"format":"Hex"})"},
        {R"({"slaveId":1,"label":null,"newFormat":"Hex"})", true, R"({"slave":1,"label":null,"format":"Hex"})"},
        {R"({"slaveId":1,"label":"x","newFormat":"Hex","dataProcessor":5})", true, R"({"slave":1,"label":"x","format":"Hex"})"},
        {R"({"newFormat":"Hex"})", false,
         "invalid args `slaveId` for command `update_register_format`: command update_register_format missing required key slaveId"},
        {R"({"slaveId":256,"newFormat":"nope"})", false,
         "invalid args `slaveId` for command `update_register_format`: invalid value: integer `256`, expected u8"},
        {R"({"slaveId":1,"label":5})", false,
         "invalid args `label` for command `update_register_format`: invalid type: integer `5`, expected a string"},
        {R"({"slaveId":1,"newFormat":"hex"})", false,
         "invalid args `newFormat` for command `update_register_format`: unknown variant `hex`, expected one of `Int16`, `UInt16`, `Int32`, `UInt32`, `Float32`, `Float64`, `Hex`, `Binary`, `Ascii`"},
        {R"([1,"Hex"])", false,
         "invalid args `slaveId` for command `update_register_format`: command update_register_format missing required key slaveId"},
    };
    for (const auto& row : rows) {
        auto a = call(row.args);
        EXPECT_EQ(a.ok, row.ok) << row.args;
        // A success is compared as compact JSON, while a failure carries its error as a string
        // value.
        EXPECT_EQ(a.ok ? json::dump_compact(a.value) : a.value.get<std::string>(), row.answer) << row.args;
    }
}

TEST(Dispatch, OnlyExactNamesReachAHandler) {
    auto app = std::make_shared<pellorin::testing::FakeAppHandle>();
    auto state = std::make_shared<AppState>();
    state->app = app;
    Dispatcher dispatcher(state, build_command_table(), 2);
    // A difference in case, a trailing space, a prefix or an extra suffix each makes dispatch
    // return false without running a handler.
    for (std::string name : {"Close_app", "close_app ", "close_ap", "close", "", "read_register_x"})
        EXPECT_FALSE(dispatcher.dispatch(name, Json::object(), [](Answer) {})) << name;
    std::promise<Answer> answer;
    // Unexpected keys are ignored. The answer arrives through the callback, so a promise carries
    // it back to the test.
    ASSERT_TRUE(dispatcher.dispatch("close_app", Json{{"unexpected", 1}}, [&](Answer a) { answer.set_value(a); }));
    auto a = answer.get_future().get();
    EXPECT_TRUE(a.ok);
    EXPECT_TRUE(a.value.is_null());
    EXPECT_EQ(app->exit_code(), 0);
    EXPECT_EQ(Backend::not_found_text("Close_app"), "Command Close_app not found");
}

TEST(CommandTable, RefusesUnknownAndRepeatedNames) {
    CommandTable table;
    // add throws for a name outside kCommandNames and for a second registration of the same name.
    EXPECT_THROW(table.add("no_such_command", [](Invocation&) { return Json(); }), std::logic_error);
    table.add("close_app", [](Invocation&) { return Json(); });
    EXPECT_THROW(table.add("close_app", [](Invocation&) { return Json(); }), std::logic_error);
}

TEST(CommandTable, EveryCommandHasItsHandler) {
    auto table = build_command_table();
    for (auto name : kCommandNames) EXPECT_NE(table.find(std::string(name)), nullptr) << name;
}
