/*
 * Defines the workspace records' JSON schemas and the functions that read and write a workspace
 * file. A file holds either the wrapper (version, two times, workspace) or a bare workspace.
 * read_workspace_document tries the wrapper first and falls back to the bare form, while
 * workspace_file_json writes only the wrapper. Workspaces are read through a custom codec that
 * takes the older "jobs" key as "sessions". Defaulted keys may be left out and keep the member's
 * initial value, Optional keys may be left out as empty optionals, and every other key is
 * required.
 */
#include "models/workspace_records.hpp"

namespace pellorin {

using json::Presence;
using json::Schema;

const Schema<LoggerConfigData>& LoggerConfigData::json_schema() {
    // filename is the only defaulted key; in an array it is followed by required
    // fields, so the array form still needs all twelve values.
    static const auto schema = Schema<LoggerConfigData>("LoggerConfigData")
                                   .field("enabled", &LoggerConfigData::enabled)
                                   .field("format", &LoggerConfigData::format)
                                   .field("delimiter", &LoggerConfigData::delimiter)
                                   .field("include_timestamp", &LoggerConfigData::include_timestamp)
                                   .field("include_date", &LoggerConfigData::include_date)
                                   .field("include_time", &LoggerConfigData::include_time)
                                   .field("include_milliseconds", &LoggerConfigData::include_milliseconds)
                                   .field("rotation", &LoggerConfigData::rotation)
                                   .field("base_file_path", &LoggerConfigData::base_file_path)
                                   .field("filename", &LoggerConfigData::filename, Presence::Defaulted)
                                   .field("buffer_size", &LoggerConfigData::buffer_size)
                                   .field("auto_flush_interval", &LoggerConfigData::auto_flush_interval);
    return schema;
}

// Every key is required, visible and color included; axis is written as "Left" or "Right" from
// EnumNames<ChartAxis>.
const Schema<ChartSeries>& ChartSeries::json_schema() {
    static const auto schema = Schema<ChartSeries>("ChartSeries")
                                   .field("id", &ChartSeries::id)
                                   .field("job_id", &ChartSeries::job_id)
                                   .field("register_address", &ChartSeries::register_address)
                                   .field("label", &ChartSeries::label)
                                   .field("color", &ChartSeries::color)
                                   .field("axis", &ChartSeries::axis)
                                   .field("visible", &ChartSeries::visible);
    return schema;
}

// min and max may be left out and then read as empty optionals; auto_scale and label must still be
// present.
const Schema<AxisConfig>& AxisConfig::json_schema() {
    static const auto schema = Schema<AxisConfig>("AxisConfig")
                                   .field("min", &AxisConfig::min, Presence::Optional)
                                   .field("max", &AxisConfig::max, Presence::Optional)
                                   .field("auto_scale", &AxisConfig::auto_scale)
                                   .field("label", &AxisConfig::label);
    return schema;
}

// series nests each ChartSeries through its own schema; time_window goes through the
// json::Duration codec.
const Schema<ChartConfig>& ChartConfig::json_schema() {
    static const auto schema = Schema<ChartConfig>("ChartConfig")
                                   .field("id", &ChartConfig::id)
                                   .field("name", &ChartConfig::name)
                                   .field("series", &ChartConfig::series)
                                   .field("time_window", &ChartConfig::time_window)
                                   .field("max_points", &ChartConfig::max_points)
                                   .field("left_axis", &ChartConfig::left_axis)
                                   .field("right_axis", &ChartConfig::right_axis);
    return schema;
}

// All three keys are required, though the two maps may be empty objects; default_layout() is not
// applied when a key is missing.
const Schema<LayoutConfig>& LayoutConfig::json_schema() {
    static const auto schema = Schema<LayoutConfig>("LayoutConfig")
                                   .field("sidebar_width", &LayoutConfig::sidebar_width)
                                   .field("panel_heights", &LayoutConfig::panel_heights)
                                   .field("active_tabs", &LayoutConfig::active_tabs);
    return schema;
}

const Schema<WorkspaceLoggerConfig>& WorkspaceLoggerConfig::json_schema() {
    static const auto schema = Schema<WorkspaceLoggerConfig>("WorkspaceLoggerConfig")
                                   .field("id", &WorkspaceLoggerConfig::id)
                                   .field("config", &WorkspaceLoggerConfig::config);
    return schema;
}

// sessions, loggers and logger_assignments are Defaulted, so a workspace without them reads with
// empty lists and an empty map; name, connections, charts and layout must be present.
const Schema<Workspace>& Workspace::json_schema() {
    static const auto schema = Schema<Workspace>("Workspace")
                                   .field("name", &Workspace::name)
                                   .field("connections", &Workspace::connections)
                                   .field("sessions", &Workspace::sessions, Presence::Defaulted)
                                   .field("charts", &Workspace::charts)
                                   .field("layout", &Workspace::layout)
                                   .field("loggers", &Workspace::loggers, Presence::Defaulted)
                                   .field("logger_assignments", &Workspace::logger_assignments, Presence::Defaulted);
    return schema;
}

// Every key is required, so a document lacking version or either time fails here, and that failure
// is what routes it to the bare-workspace reading.
const Schema<WorkspaceFile>& WorkspaceFile::json_schema() {
    static const auto schema = Schema<WorkspaceFile>("WorkspaceFile")
                                   .field("version", &WorkspaceFile::version)
                                   .field("created_at", &WorkspaceFile::created_at)
                                   .field("modified_at", &WorkspaceFile::modified_at)
                                   .field("workspace", &WorkspaceFile::workspace);
    return schema;
}

// Parsing runs before the other overload's try block, so a syntax error from parse_text reaches
// the caller without the bare-form retry.
WorkspaceDocument read_workspace_document(std::string_view text) { return read_workspace_document(json::parse_text(text)); }

// Any ReadError from the wrapper is dropped, so a wrapper with one bad field is retried as a bare
// workspace. The caller then sees the bare reader's error, e.g. a missing "name", since the
// wrapper's own keys are not workspace keys. Exceptions of other types pass straight through.
WorkspaceDocument read_workspace_document(const json::Node& node) {
    try {
        auto file = json::Codec<WorkspaceFile>::read(node);
        // The version is kept only for the wrapper form; the bare form below reports none.
        return {std::move(file.workspace), std::move(file.version)};
    } catch (const json::ReadError&) {
        return {json::Codec<Workspace>::read(node), std::nullopt};
    }
}

json::Json workspace_file_json(const Workspace& workspace, json::SystemTime created_at, json::SystemTime modified_at) {
    // Built around the document rather than from a copied WorkspaceFile: same keys, one copy fewer.
    json::Json file = json::Json::object();
    // Always stamps the current version, whatever version the workspace was read from.
    file["version"] = std::string(kWorkspaceFileVersion);
    file["created_at"] = json::write(created_at);
    file["modified_at"] = json::write(modified_at);
    // Writes the key "sessions"; the "jobs" spelling is only ever accepted on reading.
    file["workspace"] = json::write(workspace);
    return file;
}

const Schema<WorkspaceInfo>& WorkspaceInfo::json_schema() {
    static const auto schema = Schema<WorkspaceInfo>("WorkspaceInfo")
                                   .field("name", &WorkspaceInfo::name)
                                   .field("file_path", &WorkspaceInfo::file_path)
                                   .field("created_at", &WorkspaceInfo::created_at)
                                   .field("modified_at", &WorkspaceInfo::modified_at)
                                   .field("file_size", &WorkspaceInfo::file_size)
                                   .field("version", &WorkspaceInfo::version)
                                   .field("connection_count", &WorkspaceInfo::connection_count)
                                   .field("job_count", &WorkspaceInfo::job_count)
                                   .field("chart_count", &WorkspaceInfo::chart_count);
    return schema;
}

// Matching is exact and case-sensitive, so the enum's own JSON name "AutoSave" does not match
// "auto_save" and falls through to ManualSave.
BackupReason backup_reason_from_text(std::string_view text) {
    if (text == "auto_save") return BackupReason::AutoSave;
    if (text == "before_load") return BackupReason::BeforeLoad;
    if (text == "before_upgrade") return BackupReason::BeforeUpgrade;
    if (text == "scheduled") return BackupReason::Scheduled;
    // ManualSave is the catch-all, so "manual_save" and any unknown text both land here.
    return BackupReason::ManualSave;
}

// reason is written by its enum name, e.g. "BeforeLoad", not by the snake_case text that
// backup_reason_from_text accepts.
const Schema<WorkspaceBackup>& WorkspaceBackup::json_schema() {
    static const auto schema = Schema<WorkspaceBackup>("WorkspaceBackup")
                                   .field("original_path", &WorkspaceBackup::original_path)
                                   .field("backup_path", &WorkspaceBackup::backup_path)
                                   .field("created_at", &WorkspaceBackup::created_at)
                                   .field("reason", &WorkspaceBackup::reason)
                                   .field("file_size", &WorkspaceBackup::file_size);
    return schema;
}

// All six keys are required; the three maps are written as JSON objects of string arrays and may
// be empty.
const Schema<WorkspaceValidationResult>& WorkspaceValidationResult::json_schema() {
    static const auto schema = Schema<WorkspaceValidationResult>("WorkspaceValidationResult")
                                   .field("is_valid", &WorkspaceValidationResult::is_valid)
                                   .field("errors", &WorkspaceValidationResult::errors)
                                   .field("warnings", &WorkspaceValidationResult::warnings)
                                   .field("connection_errors", &WorkspaceValidationResult::connection_errors)
                                   .field("job_errors", &WorkspaceValidationResult::job_errors)
                                   .field("chart_errors", &WorkspaceValidationResult::chart_errors);
    return schema;
}

// startup_workspace_path may be left out and then reads as an empty optional; auto_load_on_startup
// must be present.
const Schema<StartupConfig>& StartupConfig::json_schema() {
    static const auto schema = Schema<StartupConfig>("StartupConfig")
                                   .field("startup_workspace_path", &StartupConfig::startup_workspace_path, Presence::Optional)
                                   .field("auto_load_on_startup", &StartupConfig::auto_load_on_startup);
    return schema;
}

}  // namespace pellorin

namespace pellorin::json {

// Looks for a "jobs" key; at the first one found it copies the node, renames the key to "sessions"
// and reads the copy with the normal schema. Renaming rather than merging keeps a document that
// has both keys failing in the schema. Arrays, and objects without "jobs", go straight to the
// schema.
Workspace Codec<Workspace>::read(const Node& n) {
    if (n.type == Node::Type::Object) {
        for (const auto& member : n.members) {
            if (member.key != "jobs") continue;
            // Older documents: read "jobs" as "sessions" on a renamed copy (rare, so the copy is fine).
            Node renamed = n;
            // Renames every "jobs", not just the one found, so two "jobs" keys become two
            // "sessions" keys and are still rejected as a duplicate.
            for (auto& m : renamed.members)
                if (m.key == "jobs") m.key = "sessions";
            return Workspace::json_schema().read(renamed);
        }
    }
    // The array form is read by position and never renamed; "jobs" only matters as an object key.
    return Workspace::json_schema().read(n);
}

}  // namespace pellorin::json
