#pragma once
// The workspace document and the records around it: charts, layout, the data
// loggers it keeps, the file wrapper, and the summaries the workspace commands
// answer with.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/connection_config.hpp"
#include "json/record.hpp"
#include "models/register_records.hpp"

namespace pellorin {

// A data logger's settings as a workspace keeps them. `format` and `rotation`
// stay as written: the logging service reads them strictly only when the front
// end sends them back to create the logger.
struct LoggerConfigData {
    bool enabled = false;
    std::string format;
    std::string delimiter;
    bool include_timestamp = false;
    bool include_date = false;
    bool include_time = false;
    bool include_milliseconds = false;
    json::Json rotation;
    std::string base_file_path;
    std::string filename = "modbus_data";
    std::uint64_t buffer_size = 0;
    json::Duration auto_flush_interval;
    static const json::Schema<LoggerConfigData>& json_schema();
};

enum class ChartAxis : std::uint8_t { Left, Right };

struct ChartSeries {
    std::string id;
    std::string job_id;
    std::uint16_t register_address = 0;
    std::string label;
    std::string color;
    ChartAxis axis = ChartAxis::Left;
    bool visible = false;
    static const json::Schema<ChartSeries>& json_schema();
};

struct AxisConfig {
    std::optional<double> min;
    std::optional<double> max;
    bool auto_scale = false;
    std::string label;
    static const json::Schema<AxisConfig>& json_schema();
};

struct ChartConfig {
    std::string id;
    std::string name;
    std::vector<ChartSeries> series;
    json::Duration time_window;
    std::uint64_t max_points = 0;
    AxisConfig left_axis;
    AxisConfig right_axis;
    static const json::Schema<ChartConfig>& json_schema();
};

struct LayoutConfig {
    std::uint32_t sidebar_width = 0;
    std::map<std::string, std::uint32_t> panel_heights;
    std::map<std::string, std::string> active_tabs;

    // The layout of a workspace made from scratch.
    static LayoutConfig default_layout() { return {300, {}, {}}; }
    static const json::Schema<LayoutConfig>& json_schema();
};

struct WorkspaceLoggerConfig {
    std::string id;
    LoggerConfigData config;
    static const json::Schema<WorkspaceLoggerConfig>& json_schema();
};

struct Workspace {
    std::string name;
    std::vector<ConnectionConfig> connections;
    std::vector<MonitoringSessionConfig> sessions;  // also read from "jobs"
    std::vector<ChartConfig> charts;
    LayoutConfig layout;
    std::vector<WorkspaceLoggerConfig> loggers;
    std::map<std::string, std::string> logger_assignments;  // session id -> logger id
    static const json::Schema<Workspace>& json_schema();
};

// What a workspace file holds since the wrapper exists.
struct WorkspaceFile {
    std::string version;
    json::SystemTime created_at;
    json::SystemTime modified_at;
    Workspace workspace;
    static const json::Schema<WorkspaceFile>& json_schema();
};

inline constexpr std::string_view kWorkspaceFileVersion = "1.0";

// A workspace file's text as read: the document, and the wrapper's version
// unless the file holds a bare (legacy) workspace.
struct WorkspaceDocument {
    Workspace workspace;
    std::optional<std::string> version;
};

// Reads the text as a WorkspaceFile, else as a bare Workspace; throws the
// reader's error of the bare form when neither reads.
WorkspaceDocument read_workspace_document(std::string_view text);
// The same for text already parsed (so a caller can drop the text first).
WorkspaceDocument read_workspace_document(const json::Node& node);

// A workspace wrapped as a WorkspaceFile of the current version with these times.
// Throws when a time cannot be written (before the epoch).
json::Json workspace_file_json(const Workspace& workspace, json::SystemTime created_at, json::SystemTime modified_at);

struct WorkspaceInfo {
    std::string name;
    std::string file_path;
    json::SystemTime created_at;
    json::SystemTime modified_at;
    std::uint64_t file_size = 0;
    std::string version;
    std::uint64_t connection_count = 0;
    std::uint64_t job_count = 0;
    std::uint64_t chart_count = 0;
    static const json::Schema<WorkspaceInfo>& json_schema();
};

enum class BackupReason : std::uint8_t { AutoSave, ManualSave, BeforeLoad, BeforeUpgrade, Scheduled };

// The caller's reason text; anything unknown counts as a manual save.
BackupReason backup_reason_from_text(std::string_view text);

struct WorkspaceBackup {
    std::string original_path;
    std::string backup_path;
    json::SystemTime created_at;
    BackupReason reason = BackupReason::ManualSave;
    std::uint64_t file_size = 0;
    static const json::Schema<WorkspaceBackup>& json_schema();
};

struct WorkspaceValidationResult {
    bool is_valid = true;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::map<std::string, std::vector<std::string>> connection_errors;
    std::map<std::string, std::vector<std::string>> job_errors;
    std::map<std::string, std::vector<std::string>> chart_errors;
    static const json::Schema<WorkspaceValidationResult>& json_schema();
};

// The content of "startup_config.json".
struct StartupConfig {
    std::optional<std::string> startup_workspace_path;
    bool auto_load_on_startup = false;
    static const json::Schema<StartupConfig>& json_schema();
};

}  // namespace pellorin

namespace pellorin::json {
template <> struct EnumNames<ChartAxis> { static constexpr std::array<std::string_view, 2> names{"Left", "Right"}; };
template <> struct EnumNames<BackupReason> {
    static constexpr std::array<std::string_view, 5> names{"AutoSave", "ManualSave", "BeforeLoad", "BeforeUpgrade",
                                                           "Scheduled"};
};

// "jobs" is the older key of "sessions"; both at once is a key given twice.
template <>
struct Codec<Workspace> {
    static Workspace read(const Node& n);
    static Json write(const Workspace& w) { return Workspace::json_schema().write(w); }
};
}  // namespace pellorin::json
