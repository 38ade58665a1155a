// Path and file name arguments of every command that reaches the file system:
// a text holding a NUL names another file to the system (it reads up to the
// NUL), so each such call is refused and touches nothing.

#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>

#include "app/commands.hpp"
#include "connection_service/connection_service.hpp"
#include "json/path_text.hpp"
#include "logging_service/logging_service.hpp"
#include "workspace_service/workspace_service.hpp"
#include "../workspace_service/workspace_fixture.hpp"

namespace pellorin::app {
namespace {

namespace fs = std::filesystem;

// Collects every path under dir recursively, so comparing listings taken before and after shows
// any file or folder created or removed.
std::set<std::string> entries_below(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) names.insert(entry.path().string());
    return names;
}

// A complete logger config, so the NUL can be placed in either the folder or the file name and
// each is checked separately.
Json logger_config(const std::string& folder, const std::string& filename) {
    return Json{{"enabled", true},
                {"format", "Csv"},
                {"delimiter", ","},
                {"include_timestamp", false},
                {"include_date", false},
                {"include_time", false},
                {"include_milliseconds", false},
                {"rotation", "None"},
                {"base_file_path", folder},
                {"filename", filename},
                {"buffer_size", 65536},
                {"auto_flush_interval", {{"secs", 60}, {"nanos", 0}}}};
}

// A complete scan result, so in the export_scan_results row only the file path is at fault.
const Json kScan = Json::parse(R"({"scan_id":"s","scan_type":"Slaves",
    "config":{"type":"Slaves","connection_id":"c","start_slave_id":3,"end_slave_id":3,"timeout_ms":1,"function_codes":[3]},
    "results":[],"summary":{"total_scanned":0,"successful_responses":0,"failed_responses":0,"success_rate":0.0,
    "average_response_time_ms":0.0,"total_duration_ms":0},
    "start_time":{"secs_since_epoch":1,"nanos_since_epoch":0},"end_time":{"secs_since_epoch":2,"nanos_since_epoch":0}})");

TEST(PathArguments, ATextHoldingANulIsRefusedAndTouchesNothing) {
    testing::TempDir tmp;
    const fs::path dir = tmp.path() / "workspaces";
    AppState state;
    state.connection_service = std::make_shared<RwLocked<ConnectionService>>();
    state.logging_service = std::make_shared<RwLocked<LoggingService>>();
    // The workspace service is rooted at dir, where the files the rows aim at are written.
    state.workspace_service = std::make_shared<RwLocked<WorkspaceService>>(dir);
    CommandTable table = build_command_table();

    // Files the cut names would reach: a workspace and a log file.
    const auto workspace = json::write(testing::small_workspace());
    const auto a_json = dir / "a.json";
    // A real workspace file is written at a.json, so the text before a NUL names an existing file.
    // Its bytes are compared at the end to show nothing overwrote it.
    state.workspace_service->read(
        [&](WorkspaceService& s) { s.export_workspace(testing::small_workspace(), a_json, true, WriteTurn(a_json)); });
    testing::write_file(dir / "log.csv", "x\n");
    const std::string a = (dir / "a.json").string(), log = (dir / "log.csv").string(), folder = dir.string();
    // Appends a NUL and ".x", so ".../a.json" becomes ".../a.json\0.x", whose part before the NUL
    // is the existing file.
    auto nul = [](const std::string& before) { return before + std::string(1, '\0') + ".x"; };

    struct Row {
        const char* command;
        Json args;
        std::string refused;  // the text the answer names
    };
    // Commands taking two paths get one row per path, so each path is checked while the other one
    // is valid.
    const Row rows[] = {
        {"save_workspace", {{"workspace", workspace}, {"filePath", nul(a)}}, nul(a)},
        {"save_workspace_fast", {{"workspace", workspace}, {"filePath", nul(a)}}, nul(a)},
        {"load_workspace", {{"filePath", nul(a)}}, nul(a)},
        {"import_workspace", {{"importPath", nul(a)}, {"mergeWithCurrent", false}}, nul(a)},
        {"get_workspace_info", {{"filePath", nul(a)}}, nul(a)},
        {"create_workspace_backup", {{"filePath", nul(a)}, {"reason", "manual_save"}}, nul(a)},
        {"export_workspace", {{"workspace", workspace}, {"exportPath", nul(a)}, {"includeSensitive", true}}, nul(a)},
        {"create_workspace_package", {{"workspace", workspace}, {"packagePath", nul(a)}, {"includeDocs", true}}, nul(a)},
        {"create_workspace_package", {{"workspace", workspace}, {"packagePath", nul(folder + "/p.md")}, {"includeDocs", true}},
         nul(folder + "/p.md")},
        {"set_startup_workspace", {{"workspacePath", nul(a)}}, nul(a)},
        {"export_scan_results", {{"results", kScan}, {"format", "json"}, {"filePath", nul(a)}}, nul(a)},
        {"export_log_data", {{"sourceFilePath", nul(log)}, {"targetFilePath", folder + "/out.csv"}, {"targetFormat", "Csv"}},
         nul(log)},
        {"export_log_data", {{"sourceFilePath", log}, {"targetFilePath", nul(folder + "/out.csv")}, {"targetFormat", "Csv"}},
         nul(folder + "/out.csv")},
        {"create_data_logger", {{"loggerId", "l"}, {"config", logger_config(nul(folder + "/logs"), "data")}},
         nul(folder + "/logs")},
        {"create_data_logger", {{"loggerId", "l"}, {"config", logger_config(folder, nul("data"))}}, nul("data")},
        {"update_logger_config", {{"loggerId", "l"}, {"config", logger_config(folder, nul("data"))}}, nul("data")},
    };
    // The listing taken here is compared after every row, so a single call that creates anything
    // fails at its own row.
    const auto before = entries_below(tmp.path());
    const auto a_before = testing::read_file(a);
    for (const auto& row : rows) {
        SCOPED_TRACE(fmt::format("{} {}", row.command, row.args.dump()));
        auto answer = run_handler(*table.find(row.command), row.command, row.args, state);
        EXPECT_FALSE(answer.ok);
        // The refused text is the whole argument, NUL and ".x" included, formatted by quoted_path,
        // not the part before the NUL.
        EXPECT_EQ(answer.value, "Path must not contain a NUL character: " + quoted_path(row.refused));
        EXPECT_EQ(entries_below(tmp.path()), before);
    }
    EXPECT_EQ(testing::read_file(a), a_before);
    // Neither create_data_logger row left a logger registered.
    EXPECT_TRUE(state.logging_service->read([](LoggingService& s) { return s.logger_ids(); }).empty());
}

}  // namespace
}  // namespace pellorin::app
