/*
 * Tests reading and writing of saved workspaces and their parts: connections, monitoring sessions,
 * charts, layout and logger settings. Documents are built as JSON text from fixed pieces, read
 * into Workspace or one of its records, and written back compactly so the text can be compared
 * exactly. Besides the object form, the tests cover the wrapped file with a version and times, the
 * bare legacy file, the older "jobs" key, the array forms of records, and the messages given for
 * refused documents.
 */
#include "models/workspace_records.hpp"

#include <gtest/gtest.h>

namespace pellorin {
namespace {

constexpr std::string_view kLayout = R"({"sidebar_width":300,"panel_heights":{"main":200},"active_tabs":{"side":"log"}})";

// Builds one complete connection record with the given id; every protocol's settings are present,
// so the record needs no defaults and writes back to the same text.
std::string connection_json(std::string_view id) {
    return std::string(R"({"id":")") + std::string(id) + R"(","name":"PLC","protocol":"Tcp","address":"127.0.0.1","port":502,)"
           R"("timeout":{"secs":1,"nanos":0},"retry_count":0,"addressing_mode":"ZeroBased","protocol_params":{)"
           R"("tcp":{"connect_timeout":{"secs":1,"nanos":0},"read_timeout":{"secs":1,"nanos":0},"write_timeout":{"secs":1,"nanos":0},"keep_alive":true,"no_delay":true},)"
           R"("rtu":{"baud_rate":9600,"data_bits":8,"stop_bits":"One","parity":"None","flow_control":"None","inter_frame_delay":{"secs":0,"nanos":0},"response_timeout":{"secs":1,"nanos":0}},)"
           R"("ascii":{"baud_rate":9600,"data_bits":7,"stop_bits":"One","parity":"Even","flow_control":"None","inter_frame_delay":{"secs":0,"nanos":0},"response_timeout":{"secs":1,"nanos":0}}}})";
}

// A session with one saved traffic line and one address label, keyed by the address as text.
constexpr std::string_view kSession =
    R"({"session_id":"s1","ip":"127.0.0.1","port":502,"device_id":1,"reg_type":"holding_registers","start_address":0,"count":10,"interval_ms":1000,"address_offset":0,)"
    R"("saved_logs":[{"timestamp":5,"direction":"request","hex_string":"00 01","function_code":3,"device_id":1,"error":null}],"address_labels":{"0":"Temp"}})";

// One chart whose left axis leaves min and max null and whose right axis sets them, so both
// optional paths are written back.
constexpr std::string_view kChart =
    R"({"id":"c1","name":"Temps","series":[{"id":"x","job_id":"s1","register_address":0,"label":"T","color":"#f00","axis":"Right","visible":true}],)"
    R"("time_window":{"secs":60,"nanos":0},"max_points":1000,"left_axis":{"min":null,"max":null,"auto_scale":true,"label":"Value"},"right_axis":{"min":10.0,"max":20.5,"auto_scale":false,"label":"Right"}})";

// The loose logger settings of documents: a lower-case format and an empty rotation are kept.
constexpr std::string_view kLogger =
    R"({"id":"l1","config":{"enabled":true,"format":"csv","delimiter":",","include_timestamp":true,"include_date":true,"include_time":true,)"
    R"("include_milliseconds":false,"rotation":{},"base_file_path":"/tmp/logs","filename":"plant","buffer_size":8192,"auto_flush_interval":{"secs":5,"nanos":0}}})";

// Joins the pieces in the order the writer emits fields, which lets the round trip compare whole
// texts.
std::string full_workspace() {
    return std::string(R"({"name":"Plant","connections":[)") + connection_json("c1") + R"(],"sessions":[)" + std::string(kSession) +
           R"(],"charts":[)" + std::string(kChart) + R"(],"layout":)" + std::string(kLayout) + R"(,"loggers":[)" +
           std::string(kLogger) + R"(],"logger_assignments":{"s1":"l1"}})";
}

TEST(WorkspaceRecords, FullDocumentRoundTripsCompactly) {
    auto text = full_workspace();
    auto workspace = json::read_text<Workspace>(text);
    // Equal text means every field was read, no default was added, and keys and numbers kept their
    // form.
    EXPECT_EQ(json::dump_compact(json::write(workspace)), text);
}

TEST(WorkspaceRecords, WrappedAndLegacyFileFormsRead) {
    auto bare = full_workspace();
    auto wrapped = std::string(R"({"version":"2.0","created_at":{"secs_since_epoch":1,"nanos_since_epoch":2},)"
                               R"("modified_at":{"secs_since_epoch":3,"nanos_since_epoch":4},"workspace":)") + bare + "}";
    // The wrapped form carries the version next to the workspace; its time fields are read but not
    // checked here.
    auto file = read_workspace_document(wrapped);
    EXPECT_EQ(file.version, "2.0");
    EXPECT_EQ(file.workspace.name, "Plant");

    // A bare workspace with whitespace around it is read as a legacy file with no version.
    auto legacy = read_workspace_document("  " + bare + "\n");
    EXPECT_EQ(legacy.version, std::nullopt);
    EXPECT_EQ(json::dump_compact(json::write(legacy.workspace)), bare);

    // Without created_at it is no WorkspaceFile, and as a Workspace it lacks "name".
    EXPECT_THROW(read_workspace_document(R"({"version":"1.0","modified_at":[1,2],"workspace":)" + bare + "}"), json::ReadError);
    // Any text after the document makes the read fail.
    EXPECT_THROW(read_workspace_document(bare + " x"), json::ReadError);
}

TEST(WorkspaceRecords, OlderAndShortFormsOfAWorkspace) {
    std::string base = std::string(R"({"name":"W","connections":[],"charts":[],"layout":)") + std::string(kLayout);

    // sessions, loggers and logger_assignments may be left out, and they then read as empty.
    auto minimal = json::read_text<Workspace>(base + "}");
    EXPECT_TRUE(minimal.sessions.empty() && minimal.loggers.empty() && minimal.logger_assignments.empty());
    // They are still written as empty containers, each in its fixed place among the other fields.
    EXPECT_EQ(json::dump_compact(json::write(minimal)),
              std::string(R"({"name":"W","connections":[],"sessions":[],"charts":[],"layout":)") + std::string(kLayout) +
                  R"(,"loggers":[],"logger_assignments":{}})");

    // The older key jobs fills sessions, and the writer uses only the newer name.
    auto jobs = json::read_text<Workspace>(base + R"(,"jobs":[)" + std::string(kSession) + "]}");
    ASSERT_EQ(jobs.sessions.size(), 1u);
    EXPECT_TRUE(json::write(jobs).contains("sessions"));
    EXPECT_FALSE(json::write(jobs).contains("jobs"));

    // The array form lists name, connections, sessions, charts and layout by position, and five
    // values are enough; a sixth value, when given, holds the loggers.
    auto array = json::read_text<Workspace>(std::string(R"(["W",[],[],[],)") + std::string(kLayout) + "]");
    EXPECT_EQ(array.name, "W");
    auto six = json::read_text<Workspace>(std::string(R"(["W",[],[],[],)") + std::string(kLayout) + ",[" + std::string(kLogger) + "]]");
    EXPECT_EQ(six.loggers.size(), 1u);
}

TEST(WorkspaceRecords, RefusedDocuments) {
    std::string layout(kLayout);
    struct Case {
        std::string text;
        std::string message;  // start of the reader's text
    };
    // jobs and sessions fill the same field, so giving both counts as a duplicate; a fractional
    // sidebar width is refused because the width must be an integer.
    const Case cases[] = {
        {R"({"name":"W","connections":[],"charts":[],"layout":)" + layout + R"(,"jobs":[],"sessions":[]})", "duplicate field `sessions`"},
        {R"({"name":"W","connections":[],"charts":[],"layout":)" + layout + R"(,"sessions":null})", "invalid type: null, expected a sequence"},
        {R"({"name":"W","connections":[],"layout":)" + layout + "}", "missing field `charts`"},
        {R"({"name":"W","connections":[],"charts":[]})", "missing field `layout`"},
        {R"(["W",[],[],[]])", "invalid length 4, expected struct Workspace with 7 elements"},
        {R"("W")", "invalid type: string \"W\", expected struct Workspace"},
        {R"({"name":"W","connections":[],"charts":[],"layout":{"sidebar_width":300.5,"panel_heights":{},"active_tabs":{}}})", "invalid type"},
        {R"({"name":"W","connections":[],"charts":[],"layout":{"sidebar_width":300,"panel_heights":{}}})", "missing field `active_tabs`"},
    };
    for (const auto& c : cases) {
        try {
            json::read_text<Workspace>(c.text);
            ADD_FAILURE() << "read: " << c.text;
        } catch (const json::ReadError& e) {
            // rfind from position 0 matches only at the start, so each expected message is checked
            // as a prefix of the reader's text, which may say more after it.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what() << "\n  for " << c.text;
        }
    }
}

// The register settings of a session: kept through a read and a write when
// given, absent (and not written) in files from before them, read strictly.
TEST(WorkspaceRecords, SessionRegisterSettingsAreKeptWhenGiven) {
    std::string session(kSession);
    // Drops the session's closing brace so the register settings can be appended as further
    // fields.
    session.pop_back();
    const std::string settings =
        R"(,"register_configs":[{"address":3,"format":"Float32"},)"
        R"({"address":5,"format":"UInt16","scaling":{"enabled":true,"scale_factor":2.0,"offset":10.0,"units":"°C"}}]})";
    auto workspace = json::read_text<Workspace>(std::string(R"({"name":"W","connections":[],"sessions":[)") + session + settings +
                                                R"(],"charts":[],"layout":)" + std::string(kLayout) + "}");
    // Given settings are kept in order: the first has no scaling, and the second has all four
    // scaling fields.
    const auto& kept = workspace.sessions.at(0).register_configs;
    ASSERT_TRUE(kept.has_value());
    ASSERT_EQ(kept->size(), 2u);
    EXPECT_EQ((*kept)[0].format, DataFormat::Float32);
    EXPECT_EQ((*kept)[1].scaling->units, "°C");
    // The written session equals the input text, so the settings come after the saved logs and
    // labels, and the first entry's absent scaling is not written.
    EXPECT_EQ(json::dump_compact(json::write(workspace.sessions[0])), session + settings);

    // A session saved before these settings existed reads them as absent, and the writer then
    // leaves the key out rather than writing null.
    auto older = json::read_text<MonitoringSessionConfig>(kSession);
    EXPECT_FALSE(older.register_configs.has_value());
    EXPECT_FALSE(json::write(older).contains("register_configs"));

    // Each is refused: an unknown format name, an address past 65535, a missing address, and
    // scaling that gives only enabled.
    for (const char* bad : {R"(,"register_configs":[{"address":3,"format":"Float"}]})",
                            R"(,"register_configs":[{"address":70000,"format":"Hex"}]})",
                            R"(,"register_configs":[{"format":"Hex"}]})",
                            R"(,"register_configs":[{"address":3,"format":"Hex","scaling":{"enabled":true}}]})"})
        EXPECT_THROW(json::read_text<MonitoringSessionConfig>(session + bad), json::ReadError) << bad;
}

TEST(WorkspaceRecords, ChartRecordsReadStrictly) {
    // Unknown keys such as extra are ignored; absent min and max read as empty and are written as
    // null.
    auto axis = json::read_text<AxisConfig>(R"({"auto_scale":true,"label":"Value","extra":[1]})");
    EXPECT_EQ(json::dump_compact(json::write(axis)), R"({"min":null,"max":null,"auto_scale":true,"label":"Value"})");
    // The array form needs all four values; two values are refused even though min and max may be
    // null.
    EXPECT_NO_THROW(json::read_text<AxisConfig>(R"([null,null,true,"Value"])"));
    EXPECT_THROW(json::read_text<AxisConfig>(R"([true,"Value"])"), json::ReadError);
    // An integer bound is read as a floating value and written back as 10.0.
    EXPECT_EQ(json::dump_compact(json::write(json::read_text<AxisConfig>(R"({"min":10,"auto_scale":false,"label":""})"))),
              R"({"min":10.0,"max":null,"auto_scale":false,"label":""})");

    std::string series = R"({"id":"a","job_id":"j","label":"l","color":"c","visible":true,)";
    // 65535 is the highest address accepted, and the axis may also be given as an object keyed by
    // the variant name.
    EXPECT_EQ(json::read_text<ChartSeries>(series + R"("register_address":65535,"axis":{"Right":null}})").axis, ChartAxis::Right);
    // Refused: 65536 and -1 lie outside 0 to 65535, 10.5 is not whole, and left differs in case
    // from Left.
    for (const char* bad : {R"("register_address":65536,"axis":"Left"})", R"("register_address":-1,"axis":"Left"})",
                            R"("register_address":10.5,"axis":"Left"})", R"("register_address":1,"axis":"left"})"})
        EXPECT_THROW(json::read_text<ChartSeries>(series + bad), json::ReadError) << bad;

    auto chart_without_max_points = std::string(kChart);
    chart_without_max_points.replace(chart_without_max_points.find(R"("max_points":1000,)"), 17, "");
    EXPECT_THROW(json::read_text<ChartConfig>(chart_without_max_points), json::ReadError);
}

TEST(WorkspaceRecords, LoggerSettingsKeepTheirLooseFields) {
    auto logger = json::read_text<WorkspaceLoggerConfig>(kLogger);
    // The logger is written back exactly as read, so csv keeps its lower case and the empty
    // rotation object stays empty.
    EXPECT_EQ(json::dump_compact(json::write(logger)), kLogger);

    auto config = json::write(logger.config);
    config.erase("filename");
    // With filename removed, the object form falls back to modbus_data.
    EXPECT_EQ(json::read_value<LoggerConfigData>(config).filename, "modbus_data");

    // The array form needs all twelve values, filename included.
    std::string eleven = R"([true,"Json",",",true,true,true,true,{"SizeBased":10},"/tmp",4096,{"secs":1,"nanos":0}])";
    EXPECT_THROW(json::read_text<LoggerConfigData>(eleven), json::ReadError);
}

TEST(WorkspaceRecords, DefaultLayoutAndEmptyDocumentPrettyText) {
    Workspace workspace;
    workspace.name = "W";
    workspace.layout = LayoutConfig::default_layout();
    // A default layout has a sidebar width of 300 and empty panel and tab maps; the pretty writer
    // indents by two spaces and writes empty containers as [] and {}.
    EXPECT_EQ(json::dump_pretty(json::write(workspace)),
              "{\n  \"name\": \"W\",\n  \"connections\": [],\n  \"sessions\": [],\n  \"charts\": [],\n"
              "  \"layout\": {\n    \"sidebar_width\": 300,\n    \"panel_heights\": {},\n    \"active_tabs\": {}\n  },\n"
              "  \"loggers\": [],\n  \"logger_assignments\": {}\n}");
}

}  // namespace
}  // namespace pellorin
