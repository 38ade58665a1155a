#pragma once
// The one writer of workspace files: save (temporary file and rename, backup
// of the file replaced), fast save merging saved traffic logs, load (also of
// bare older documents), validation, backups, export and the Markdown package,
// information and listing, the startup workspace, and the auto-save state.

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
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

// A writer's turn at the files of one folder: one writer at a time, in this
// program and in every program writing there (an advisory lock on the
// folder), from the creation of a temporary file to its rename, so no writer
// renames or replaces another's half-written file. A folder that cannot be
// locked is written under this program's turn alone. The wait is bounded: a
// writer stuck elsewhere costs a clear error, never a freeze.
class WriteTurn {
public:
    static constexpr std::chrono::seconds kLongestWait{5};

    // Throws WorkspaceError naming `target` when the turn has not come within kLongestWait.
    explicit WriteTurn(const std::filesystem::path& target);
    ~WriteTurn();
    WriteTurn(const WriteTurn&) = delete;
    WriteTurn& operator=(const WriteTurn&) = delete;

    // Whether `target` lies in the folder this turn is for.
    bool covers(const std::filesystem::path& target) const;

private:
    std::filesystem::path folder_;
    int folder_fd_ = -1;
    std::unique_lock<std::timed_mutex> alone_;
};

class WorkspaceService {
public:
    using Clock = std::function<json::SystemTime()>;

    // Creates the folder and its "backups" subfolder when missing; throws WorkspaceError.
    explicit WorkspaceService(std::filesystem::path workspaces_dir, Clock clock = default_clock());

    static Clock default_clock() { return [] { return std::chrono::system_clock::now(); }; }

    // Every writer below writes in the turn of its target's folder. The commands wait for the
    // turn before they take the service's lock and hand it in, so a wait never holds up the
    // other commands; called without one, a writer waits for its own.
    void save_workspace_internal(const Workspace& workspace, const std::filesystem::path& path, bool backup_existing,
                                 const WriteTurn& turn);
    void save_workspace_internal(const Workspace& workspace, const std::filesystem::path& path, bool backup_existing) {
        save_workspace_internal(workspace, path, backup_existing, WriteTurn(path));
    }
    void save_workspace_fast(const Workspace& workspace, const std::filesystem::path& path, const WriteTurn& turn);
    void save_workspace_fast(const Workspace& workspace, const std::filesystem::path& path) {
        save_workspace_fast(workspace, path, WriteTurn(path));
    }
    // Touches no state of the service: the commands call it without the lock.
    static Workspace load_workspace(const std::filesystem::path& path);
    WorkspaceValidationResult validate_workspace(const Workspace& workspace) const;

    WorkspaceBackup create_backup(const std::filesystem::path& path, BackupReason reason) const;

    void export_workspace(const Workspace& workspace, const std::filesystem::path& path, bool include_sensitive,
                          const WriteTurn& turn) const;
    void export_workspace(const Workspace& workspace, const std::filesystem::path& path, bool include_sensitive) const {
        export_workspace(workspace, path, include_sensitive, WriteTurn(path));
    }
    // The description lies beside the document: one turn covers both.
    void create_workspace_package(const Workspace& workspace, const std::filesystem::path& path, bool include_docs,
                                  const WriteTurn& turn) const;
    void create_workspace_package(const Workspace& workspace, const std::filesystem::path& path, bool include_docs) const {
        create_workspace_package(workspace, path, include_docs, WriteTurn(path));
    }

    WorkspaceInfo get_workspace_info(const std::filesystem::path& path) const;
    std::vector<WorkspaceInfo> list_workspaces() const;

    // These run under the read side; writes of the startup file take their turn as the other writers do.
    std::optional<std::string> get_startup_workspace() const;
    std::filesystem::path startup_file() const { return workspaces_dir_ / "startup_config.json"; }
    void set_startup_workspace(const std::optional<std::string>& path, const WriteTurn& turn) const;
    void set_startup_workspace(const std::optional<std::string>& path) const {
        set_startup_workspace(path, WriteTurn(startup_file()));
    }
    // The chosen startup workspace, loaded: its path and document. None when it does not load
    // (reported on standard error, unless the file is simply gone): the choice is then forgotten.
    static std::optional<std::pair<std::filesystem::path, Workspace>> load_chosen_workspace(const std::string& choice);
    // A startup workspace that loads becomes the current one, as any opened file.
    std::optional<Workspace> load_startup_workspace();

    // Auto-save: on, a current workspace known, and the interval passed.
    bool auto_save_due() const;
    // The file a due auto-save writes, or none.
    std::optional<std::filesystem::path> auto_save_target() const;
    // False when not due, or when the current workspace has left the turn's folder meanwhile.
    bool auto_save_if_needed(const Workspace& workspace, const WriteTurn& turn);
    bool auto_save_if_needed(const Workspace& workspace) {
        auto target = auto_save_target();
        return target && auto_save_if_needed(workspace, WriteTurn(*target));
    }
    void set_auto_save_enabled(bool enabled) { auto_save_enabled_ = enabled; }
    bool is_auto_save_enabled() const { return auto_save_enabled_; }

    const std::filesystem::path& workspaces_dir() const { return workspaces_dir_; }
    const std::optional<std::filesystem::path>& current_workspace() const { return current_workspace_; }
    // A file opened for editing: auto-save writes the document back into it, not into the last
    // file saved. None for a new workspace, which has no file until it is saved.
    void set_current_workspace(std::optional<std::filesystem::path> path) { current_workspace_ = std::move(path); }

    // The temporary file a write of this target goes through first: never a file of the same
    // call, neither the target itself nor the other file it writes (a package's description).
    static std::filesystem::path temporary_path(const std::filesystem::path& target,
                                                const std::filesystem::path& other = {});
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
};

}  // namespace pellorin
