/*
 * Runs the register-processing commands through the command table against one shared AppState, and
 * compares each answer as compact JSON or as error text. The fixture registers the commands and
 * builds a DataProcessor over a config table that it also keeps, so a test can reach that table
 * directly. Steps in one test run in order on the same processor, so each answer depends on the
 * configs earlier steps left behind. The last test goes through a TesthostProcess instead, where
 * answers arrive wrapped as {"ok": ...} or {"error": ...} and keep their timestamps.
 */
#include "app/commands.hpp"
#include "app/dispatcher.hpp"
#include "data_processor/data_processor.hpp"
#include "support/testhost_process.hpp"

#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

using namespace pellorin;
using namespace pellorin::app;

namespace {

class ProcessingCommands : public ::testing::Test {
protected:
    // Commands are registered before any call, and the processor is built over table_of_configs_
    // so the poisoning test can fail this same table's lock from outside.
    ProcessingCommands() {
        register_processing_commands(table_);
        state_.processor = std::make_shared<RwLocked<DataProcessor>>(table_of_configs_);
    }

    // The answer as compact JSON, or the error text; timestamps are left out
    // since they are the time of the call.
    std::string call(const std::string& name, const std::string& args) {
        const Handler* handler = table_.find(name);
        // An unknown name throws instead of returning text, so a misspelt command fails the test
        // on its own rather than as a mismatched string.
        if (!handler) throw std::logic_error("not registered: " + name);
        Answer answer = run_handler(*handler, name, Json::parse(args), state_);
        // A failed answer carries its error as a JSON string, which becomes the returned text
        // unchanged.
        if (!answer.ok) return answer.value.get<std::string>();
        drop_timestamps(answer.value);
        return json::dump_compact(answer.value);
    }

    // Arrays recurse item by item because process_job_data answers with one entry per address.
    // Only an object's own register_value loses its timestamp; no other nesting is searched.
    static void drop_timestamps(Json& value) {
        if (value.is_array())
            for (auto& item : value) drop_timestamps(item);
        if (value.is_object() && value.contains("register_value")) value["register_value"].erase("timestamp");
    }

    CommandTable table_;
    // Held through a shared pointer so the fixture and the processor see the same map.
    std::shared_ptr<RegisterConfigTable> table_of_configs_ = std::make_shared<RegisterConfigTable>();
    AppState state_;
};

}  // namespace

// Each step relies on the state earlier steps left. For address 8, Hex with a null formatConfig
// keeps the LittleEndian/LowFirst order set just before. A label of "" reads back as "", but an
// omitted label reads back as null. With scale_factor 2 and offset 0, raw [255,1] gives raw_value
// 255 and scaled 255*2+0 = 510, shown as "510 V". Address 9 has no config, so it formats as UInt16
// with no scaling. For process_job_data from 6, address 7 (Int32) is handed 1 register and fails.
// A start of 65535 wraps the next address to 0. Clearing job "A" leaves job "AB".
TEST_F(ProcessingCommands, AnswersAndTextsInOrder) {
    struct Step { const char* command; const char* args; const char* answer; };
    const Step steps[] = {
        {"get_register_processing_config", R"({"jobId":"A","address":7})", "null"},
        {"update_register_format",
         R"({"jobId":"A","address":8,"newFormat":"Int16","formatConfig":{"byte_order":"LittleEndian","word_order":"LowFirst"}})",
         R"("Format updated successfully")"},
        {"get_register_processing_config", R"({"jobId":"A","address":7})", "null"},
        {"update_register_format", R"({"jobId":"A","address":8,"newFormat":"Hex","formatConfig":null})",
         R"("Format updated successfully")"},
        {"update_register_label", R"({"jobId":"A","address":8,"label":""})", R"("Label updated successfully")"},
        {"get_register_processing_config", R"({"jobId":"A","address":8})",
         R"({"address":8,"format":"Hex","format_config":{"byte_order":"LittleEndian","word_order":"LowFirst"},)"
         R"("scaling":{"enabled":false,"scale_factor":1.0,"offset":0.0,"units":""},"label":""})"},
        {"update_register_label", R"({"jobId":"A","address":8})", R"("Label updated successfully")"},
        {"update_register_scaling",
         R"({"jobId":"A","address":8,"scalingConfig":{"enabled":true,"scale_factor":2,"offset":0,"units":"V"}})",
         R"("Scaling updated successfully")"},
        {"get_register_processing_config", R"({"jobId":"A","address":8})",
         R"({"address":8,"format":"Hex","format_config":{"byte_order":"LittleEndian","word_order":"LowFirst"},)"
         R"("scaling":{"enabled":true,"scale_factor":2.0,"offset":0.0,"units":"V"},"label":null})"},
        {"process_register_data", R"({"jobId":"A","address":8,"rawData":[255,1],"quality":"Good"})",
         R"({"register_value":{"address":8,"raw_value":255,"formatted_value":"0x00FF 0x0001","format":"Hex",)"
         R"("quality":"Good"},"scaled_value":510.0,"scaled_display":"510 V"})"},
        {"format_register_data", R"({"jobId":"A","address":8,"rawData":[255,1],"quality":"Good"})",
         R"({"register_value":{"address":8,"raw_value":255,"formatted_value":"0x00FF 0x0001","format":"Hex",)"
         R"("quality":"Good"},"scaled_value":510.0,"scaled_display":"510 V"})"},
        {"process_register_data", R"({"jobId":"A","address":9,"rawData":[65535],"quality":"Uncertain"})",
         R"({"register_value":{"address":9,"raw_value":65535,"formatted_value":"65535","format":"UInt16",)"
         R"("quality":"Uncertain"},"scaled_value":null,"scaled_display":null})"},
        {"parse_formatted_value", R"({"jobId":"A","address":8,"formattedValue":"0x0a  ff"})", "[10,255]"},
        {"parse_formatted_value", R"({"jobId":"A","address":8,"formattedValue":"0X0x10"})",
         "Configuration error in field 'formatted_value': Invalid hex value: 0X0x10 (Provided: '0X0x10')"},
        {"set_register_processing_config",
         R"({"jobId":"A","config":[7,"Int32",["BigEndian","HighFirst"],[false,1,0,""],"Flow"]})",
         R"("Configuration set successfully")"},
        {"get_register_processing_config", R"({"jobId":"A","address":7})",
         R"({"address":7,"format":"Int32","format_config":{"byte_order":"BigEndian","word_order":"HighFirst"},)"
         R"("scaling":{"enabled":false,"scale_factor":1.0,"offset":0.0,"units":""},"label":"Flow"})"},
        {"process_job_data", R"({"jobId":"A","startAddress":6,"rawData":[1,2,3],"quality":"Good"})",
         "Configuration error in field 'raw_data': Int32 formatting requires 2 registers (Provided: '1 registers')"},
        {"process_job_data", R"({"jobId":"A","startAddress":8,"rawData":[],"quality":"Good"})", "[]"},
        {"process_job_data", R"({"jobId":"A","startAddress":65535,"rawData":[1,4],"quality":"Bad"})",
         R"([{"register_value":{"address":65535,"raw_value":1,"formatted_value":"1","format":"UInt16","quality":"Bad"},)"
         R"("scaled_value":null,"scaled_display":null},)"
         R"({"register_value":{"address":0,"raw_value":4,"formatted_value":"4","format":"UInt16","quality":"Bad"},)"
         R"("scaled_value":null,"scaled_display":null}])"},
        {"update_register_label", R"({"jobId":"AB","address":1,"label":"kept"})", R"("Label updated successfully")"},
        {"clear_job_processing_configs", R"({"jobId":"A"})", R"("Job configurations cleared successfully")"},
        {"get_register_processing_config", R"({"jobId":"A","address":8})", "null"},
        {"get_register_processing_config", R"({"jobId":"AB","address":1})",
         R"({"address":1,"format":"UInt16","format_config":{"byte_order":"BigEndian","word_order":"HighFirst"},)"
         R"("scaling":{"enabled":false,"scale_factor":1.0,"offset":0.0,"units":""},"label":"kept"})"},
    };
    // The command and its args are streamed into the failure message to name the failing step.
    for (const auto& step : steps) EXPECT_EQ(call(step.command, step.args), step.answer) << step.command << step.args;
}

// The refused calls are a u16 out of range (70000, -1), the case-sensitive variant "hex", a
// formatConfig without word_order, a null scale factor, and missing required keys. The last step
// shows that the refused updates to address 4464 left it unconfigured.
TEST_F(ProcessingCommands, ArgumentErrorsChangeNothing) {
    struct Step { const char* command; const char* args; const char* answer; };
    const Step steps[] = {
        {"update_register_label", R"({"jobId":"A","address":70000,"label":"x"})",
         "invalid args `address` for command `update_register_label`: invalid value: integer `70000`, expected u16"},
        {"update_register_format", R"({"jobId":"A","address":-1,"newFormat":"Hex"})",
         "invalid args `address` for command `update_register_format`: invalid value: integer `-1`, expected u16"},
        {"update_register_format", R"({"jobId":"A","address":4464,"newFormat":"hex"})",
         "invalid args `newFormat` for command `update_register_format`: unknown variant `hex`, expected one of "
         "`Int16`, `UInt16`, `Int32`, `UInt32`, `Float32`, `Float64`, `Hex`, `Binary`, `Ascii`"},
        {"update_register_format", R"({"jobId":"A","address":4464,"newFormat":"Hex","formatConfig":{"byte_order":"BigEndian"}})",
         "invalid args `formatConfig` for command `update_register_format`: missing field `word_order`"},
        {"update_register_scaling",
         R"({"jobId":"A","address":4464,"scalingConfig":{"enabled":true,"scale_factor":null,"offset":0,"units":""}})",
         "invalid args `scalingConfig` for command `update_register_scaling`: invalid type: null, expected f64"},
        {"process_register_data", R"({"jobId":"A","address":1,"rawData":[1]})",
         "invalid args `quality` for command `process_register_data`: command process_register_data missing required key quality"},
        {"process_job_data", R"({"jobId":"A","startAddress":1,"rawData":[65536],"quality":"Good"})",
         "invalid args `rawData` for command `process_job_data`: invalid value: integer `65536`, expected u16"},
        {"set_register_processing_config", R"({"config":{}})",
         "invalid args `jobId` for command `set_register_processing_config`: command set_register_processing_config missing required key jobId"},
        {"get_register_processing_config", R"({"jobId":"A","address":4464})", "null"},
    };
    for (const auto& step : steps) EXPECT_EQ(call(step.command, step.args), step.answer) << step.command << step.args;
}

// The size check together with the set comparison catches duplicates, and neither check depends on
// the order of the list.
TEST_F(ProcessingCommands, ListsTheNineFormatsOnce) {
    const Json formats = Json::parse(call("get_available_formats", "{}"));
    std::set<std::string> names;
    for (const auto& name : formats) names.insert(name.get<std::string>());
    EXPECT_EQ(formats.size(), 9u);
    EXPECT_EQ(names, (std::set<std::string>{"Int16", "UInt16", "Int32", "UInt32", "Float32", "Float64", "Hex",
                                            "Binary", "Ascii"}));
}

// Throwing inside write poisons the lock, and the throw still leaves write.
TEST_F(ProcessingCommands, APoisonedTableAnswersTheLockFailures) {
    EXPECT_THROW(table_of_configs_->write([](RegisterConfigTable::Map&) { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    // After the poisoning, both reads and writes answer a system error text instead of throwing.
    EXPECT_EQ(call("get_register_processing_config", R"({"jobId":"A","address":1})"),
              "System error in DataProcessor: Failed to acquire read lock on register configs (Source: RwLock poisoned)");
    EXPECT_EQ(call("update_register_label", R"({"jobId":"A","address":1,"label":"x"})"),
              "System error in DataProcessor: Failed to acquire write lock on register configs (Source: RwLock poisoned)");
}

// Here answers are wrapped in an ok or error member, and timestamps are kept.
TEST(ProcessingCommandsThroughTesthost, ConfigureProcessAndFail) {
    pellorin::testing::TesthostProcess host;
    EXPECT_EQ(host.invoke("update_register_format", R"({"jobId":"s1","address":3,"newFormat":"Float32","formatConfig":null})")
                  .body.dump(),
              R"({"ok":"Format updated successfully"})");

    // On a fresh address, a null formatConfig leaves the big-endian, high-first order seen for job
    // AB. The registers 16320 (0x3FC0) and 0 then form the Float32 0x3FC00000, which is 1.5 and is
    // printed as "1.500000".
    auto processed = host.invoke("process_register_data", R"({"jobId":"s1","address":3,"rawData":[16320,0],"quality":"Good"})");
    EXPECT_EQ(processed.status, 200);
    EXPECT_EQ(processed.body["ok"]["register_value"]["formatted_value"], "1.500000");
    // The timestamp goes through the host serialized as an object with secs_since_epoch.
    EXPECT_TRUE(processed.body["ok"]["register_value"]["timestamp"].contains("secs_since_epoch"));

    // Float32 needs two registers, so a single one is refused with the configuration error text in
    // the error member.
    EXPECT_EQ(host.invoke("process_register_data", R"({"jobId":"s1","address":3,"rawData":[16320],"quality":"Good"})")
                  .body.dump(),
              R"x({"error":"Configuration error in field 'raw_data': Float32 formatting requires 2 registers (Provided: '1 registers')"})x");
}
