/*
 * Tests how scan settings, results, summaries and progress records are read from and written to
 * JSON values. ScanConfiguration is a tagged choice between SlaveScanConfig and AddressScanConfig.
 * It is written as one object whose "type" key comes first, and it can also be read from an array
 * whose first element is the tag. The tests check the reader's exact messages for refused shapes,
 * the integer limits of fields, that absent optionals become null, and that non-finite floating
 * values are written as null.
 */
#include "models/scan_records.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace pellorin;
using json::Json;

namespace {

// Reads the value as T only to catch the reader's failure, so a test can compare the exact
// message; "no error" marks a read that succeeded and matches no expected message.
template <class T>
std::string read_error(const Json& value) {
    try {
        json::read_value<T>(value);
    } catch (const json::ReadError& e) {
        return e.what();
    }
    return "no error";
}

// A complete SlaveScanConfig object without its "type" tag; tests copy it and change one field, so
// each failure comes from that one change.
const Json kSlaveConfig = Json::parse(
    R"({"connection_id":"c1","start_slave_id":1,"end_slave_id":10,"timeout_ms":1000,"function_codes":[3]})");

}  // namespace

TEST(ScanConfiguration, WrittenWithTheTagFirstAndReadBack) {
    const ScanConfiguration slaves{SlaveScanConfig{"c1", 1, 10, 1000, {3, 4}}};
    const ScanConfiguration addresses{AddressScanConfig{"c2", 7, 1, 100, 200, 500}};
    EXPECT_EQ(json::dump_compact(json::write(slaves)),
              R"({"type":"Slaves","connection_id":"c1","start_slave_id":1,"end_slave_id":10,"timeout_ms":1000,"function_codes":[3,4]})");
    EXPECT_EQ(json::dump_compact(json::write(addresses)),
              R"({"type":"Addresses","connection_id":"c2","slave_id":7,"function_code":1,"start_address":100,"end_address":200,"timeout_ms":500})");
    for (const auto& config : {slaves, addresses}) EXPECT_EQ(json::read_value<ScanConfiguration>(json::write(config)), config);

    // The tag may stand anywhere in an object; an array carries it first.
    Json tag_last = kSlaveConfig;
    // Here the tag is added after the other fields, and the reader still finds it.
    tag_last["type"] = "Slaves";
    EXPECT_EQ(json::read_value<ScanConfiguration>(tag_last), (ScanConfiguration{SlaveScanConfig{"c1", 1, 10, 1000, {3}}}));
    // In the array form the values follow the field order of the written object: connection,
    // slave, function code, start address, end address, timeout.
    EXPECT_EQ(json::read_value<ScanConfiguration>(Json::parse(R"(["Addresses","c2",7,1,100,200,500])")), addresses);
}

TEST(ScanConfiguration, RefusedShapes) {
    struct Row { const char* json; const char* error; };
    const Row rows[] = {
        {R"({"connection_id":"c1"})", "missing field `type`"},
        {R"({"type":"slaves"})", "unknown variant `slaves`, expected `Slaves` or `Addresses`"},
        {R"({"type":3})", "invalid type: integer `3`, expected variant identifier"},
        {R"({"type":"Slaves","connection_id":"c1","start_slave_id":1,"end_slave_id":2,"timeout_ms":1})",
         "missing field `function_codes`"},
        {R"(["Slaves","c1",1,10,1000])", "invalid length 4, expected struct SlaveScanConfig with 5 elements"},
        {R"([])", "missing field `type`"},
        {R"("Slaves")", "invalid type: string \"Slaves\", expected internally tagged enum ScanConfiguration"},
    };
    // An empty array reports the missing tag because the tag would be its first element; a bare
    // string is not an object or an array at all.
    for (const auto& row : rows) EXPECT_EQ(read_error<ScanConfiguration>(Json::parse(row.json)), row.error) << row.json;

    // Only JSON text can hold a key twice.
    try {
        json::read_text<ScanConfiguration>(R"({"type":"Slaves","type":"Slaves"})");
        ADD_FAILURE() << "a duplicate tag was read";
    } catch (const json::ReadError& e) {
        EXPECT_EQ(e.message(), "duplicate field `type`");
    }
}

TEST(SlaveScanConfig, ObjectAndArrayFormsAndIntegerLimits) {
    Json with_unknown = kSlaveConfig;
    with_unknown["extra"] = true;
    // An unknown key is ignored rather than refused.
    const auto from_object = json::read_value<SlaveScanConfig>(with_unknown);
    EXPECT_EQ(from_object, (SlaveScanConfig{"c1", 1, 10, 1000, {3}}));
    // The array form gives the same five fields in order, with the function codes as a nested
    // array.
    EXPECT_EQ(json::read_value<SlaveScanConfig>(Json::parse(R"(["c1",1,10,1000,[3]])")), from_object);

    Json without_codes = kSlaveConfig;
    without_codes.erase("function_codes");
    EXPECT_EQ(read_error<SlaveScanConfig>(without_codes), "missing field `function_codes`");
    EXPECT_EQ(read_error<SlaveScanConfig>(Json::parse(R"(["c1",1,10,1000])")),
              "invalid length 4, expected struct SlaveScanConfig with 5 elements");
    // One element too many is refused as well, so the array must hold exactly five.
    EXPECT_EQ(read_error<SlaveScanConfig>(Json::parse(R"(["c1",1,10,1000,[3],1])")),
              "invalid length 6, expected fewer elements in array");
    // Each of these is refused for a slave id: 256 is past the range of a byte, -1 is negative and
    // 1.5 is not whole.
    for (const char* bad : {"256", "-1", "1.5"}) {
        Json config = kSlaveConfig;
        config["start_slave_id"] = Json::parse(bad);
        EXPECT_NE(read_error<SlaveScanConfig>(config), "no error") << bad;
    }
}

TEST(ScanResult, AbsentOptionalsReadAndWriteAsNull) {
    const auto result = json::read_value<ScanResult>(Json::parse(R"({"target":3,"success":true,"response_time_ms":12})"));
    EXPECT_FALSE(result.error || result.data || result.function_code);
    EXPECT_EQ(json::dump_compact(json::write(result)),
              R"({"target":3,"success":true,"response_time_ms":12,"error":null,"data":null,"function_code":null})");
    // ScanType variant names are matched with their case, so lower-case slaves is refused.
    EXPECT_EQ(read_error<ScanType>(Json("slaves")), "unknown variant `slaves`, expected `Slaves` or `Addresses`");
}

TEST(ScanSummary, PercentagesInShortestFloatFormAndNullWhenNotFinite) {
    // 1.0f / 3.0f * 100.0f is computed in float and written in the shortest form that reads back
    // as the same float, 33.333336, not the longer digits of its double value.
    ScanSummary summary{3, 1, 2, 1.0f / 3.0f * 100.0f, 2.5, 10};
    EXPECT_EQ(json::dump_compact(json::write(summary)),
              R"({"total_scanned":3,"successful_responses":1,"failed_responses":2,"success_rate":33.333336,"average_response_time_ms":2.5,"total_duration_ms":10})");
    // NaN and infinity have no JSON form, so both fields are written as null.
    summary.success_rate = std::numeric_limits<float>::quiet_NaN();
    summary.average_response_time_ms = std::numeric_limits<double>::infinity();
    const auto text = json::dump_compact(json::write(summary));
    EXPECT_NE(text.find(R"("success_rate":null,"average_response_time_ms":null)"), std::string::npos) << text;

    ScanProgress progress{"id", ScanType::Addresses, 7, 256, 255, 255.0f / 256.0f * 100.0f, 0, std::nullopt, "m"};
    // 255 / 256 * 100 is exactly 99.609375, so the float prints without rounding.
    EXPECT_EQ(json::write(progress)["progress_percent"].dump(), "99.609375");
}
