#pragma once
// The one writer of workspace files: save (temporary file and rename, backup
// of the file replaced), fast save merging saved traffic logs, load (also of
// bare older documents), validation, backups, export and the Markdown package,
// information and listing, the startup workspace, and the auto-save state.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "models/workspace_records.hpp"

namespace pellorin {

// A failure of the workspace service: what() is its own message, the one the
// commands answer; the cause (the system's or the reader's text) only adds detail.
class WorkspaceError : public std::runtime_error {
public:
    explicit WorkspaceError(const std::string& message, std::optional<std::string> cause = std::nullopt)
        : std::runtime_error(message), cause_(std::move(cause)) {}
    const std::optional<std::string>& cause() const { return cause_; }
    // The message followed by its cause, for start-up's stop line.
    std::string description() const { return cause_ ? std::string(what()) + ": " + *cause_ : what(); }

private:
    std::optional<std::string> cause_;
};

class WorkspaceService {
public:
    using Clock = std::function<json::SystemTime()>;

    // Creates the folder and its "backups" subfolder when missing; throws WorkspaceError.
    explicit WorkspaceService(std::filesystem::path workspaces_dir, Clock clock = default_clock());

    static Clock default_clock() { return [] { return std::chrono::system_clock::now(); }; }

    void save_workspace_internal(const Workspace& workspace, const std::filesystem::path& path, bool backup_existing);
    void save_workspace_fast(const Workspace& workspace, const std::filesystem::path& path);
    // Touches no state of the service: the commands call it without the lock.
    static Workspace load_workspace(const std::filesystem::path& path);
    WorkspaceValidationResult validate_workspace(const Workspace& workspace) const;

    WorkspaceBackup create_backup(const std::filesystem::path& path, BackupReason reason) const;

    void export_workspace(const Workspace& workspace, const std::filesystem::path& path, bool include_sensitive) const;
    void create_workspace_package(const Workspace& workspace, const std::filesystem::path& path, bool include_docs) const;

    WorkspaceInfo get_workspace_info(const std::filesystem::path& path) const;
    std::vector<WorkspaceInfo> list_workspaces() const;

    // These run under the read side; writes of the startup file take their turn as the other writers do.
    std::optional<std::string> get_startup_workspace() const;
    void set_startup_workspace(const std::optional<std::string>& path) const;
    // A startup workspace that loads becomes the current one, as any opened file.
    std::optional<Workspace> load_startup_workspace();

    // Auto-save: on, a current workspace known, and the interval passed.
    bool auto_save_due() const;
    bool auto_save_if_needed(const Workspace& workspace);
    void set_auto_save_enabled(bool enabled) { auto_save_enabled_ = enabled; }
    bool is_auto_save_enabled() const { return auto_save_enabled_; }

    const std::filesystem::path& workspaces_dir() const { return workspaces_dir_; }
    const std::optional<std::filesystem::path>& current_workspace() const { return current_workspace_; }
    // A file opened for editing: auto-save writes the document back into it, not into the last
    // file saved. None for a new workspace, which has no file until it is saved.
    void set_current_workspace(std::optional<std::filesystem::path> path) { current_workspace_ = std::move(path); }

    // The temporary file a save of this target writes first; never the target itself.
    static std::filesystem::path temporary_path(const std::filesystem::path& target);
    // The Markdown file of a package at this path.
    static std::filesystem::path markdown_path(const std::filesystem::path& package);
    static std::string markdown_description(const Workspace& workspace);

private:
    std::filesystem::path workspaces_dir_;
    std::optional<std::filesystem::path> current_workspace_;
    json::Duration auto_save_interval_{300, 0};
    Clock clock_;
    json::SystemTime last_auto_save_;
    bool auto_save_enabled_ = true;
    // Writers of files take turns (exports and the startup file run under the
    // read side): every writer of a target shares its one temporary file.
    // Other programs writing into the same folder wait for the same turn.
    mutable std::mutex file_write_mutex_;

    void save_in_turn(const Workspace& workspace, const std::filesystem::path& path, bool backup_existing);

    void write_export(const Workspace& workspace, const std::filesystem::path& path, bool include_sensitive) const;
};

}  // namespace pellorin
