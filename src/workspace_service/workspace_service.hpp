#pragma once
// The one writer of workspace files: save (temporary file and rename, backup
// of the file replaced), fast save merging saved traffic logs, load (also of
// bare older documents), validation, backups, export and the Markdown package,
// information and listing, the startup workspace, and the auto-save state.

#include <chrono>
#include <cstdint>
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

// A change of the current workspace file (a save, a load, a new workspace),
// in the order the changes were asked for: the current file is that of the
// latest change asked for that has been made, so a slow load, or a save that
// waited for its turn, never takes the file back from a change asked for
// after it. Taken as a call starts, before it waits or reads, without a lock.
class CurrentFileChange {
public:
    static CurrentFileChange asked_now();
    bool asked_after(const CurrentFileChange& other) const { return order_ > other.order_; }

private:
    std::uint64_t order_ = 0;  // 0: before every change asked for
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
    // A save made in this turn changes the current file in the order the turn was asked for.
    const CurrentFileChange& asked() const { return asked_; }

private:
    CurrentFileChange asked_ = CurrentFileChange::asked_now();  // first: before the wait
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

    // Every writer below writes in the turn of its target's folder, which the commands wait for
    // before they take the service's lock (so a wait never holds up the other commands), and
    // after the checks below (so a refused call never waits).
    // A save sets the current file in the order its turn was asked for (CurrentFileChange).
    void save_workspace_internal(const Workspace& workspace, const std::filesystem::path& path, bool backup_existing,
                                 const WriteTurn& turn);
    void save_workspace_fast(const Workspace& workspace, const std::filesystem::path& path, const WriteTurn& turn);
    // Touches no state of the service: the commands call it without the lock.
    static Workspace load_workspace(const std::filesystem::path& path);
    static WorkspaceValidationResult validate_workspace(const Workspace& workspace);
    // Throws the refusal of a save of this workspace, if it is not valid.
    static void check_savable(const Workspace& workspace);

    WorkspaceBackup create_backup(const std::filesystem::path& path, BackupReason reason) const;

    void export_workspace(const Workspace& workspace, const std::filesystem::path& path, bool include_sensitive,
                          const WriteTurn& turn) const;
    // The description lies beside the document: one turn covers both.
    void create_workspace_package(const Workspace& workspace, const std::filesystem::path& path, bool include_docs,
                                  const WriteTurn& turn) const;
    // Throws the refusal of a package at this path.
    static void check_package_path(const std::filesystem::path& path, bool include_docs);

    WorkspaceInfo get_workspace_info(const std::filesystem::path& path) const;
    std::vector<WorkspaceInfo> list_workspaces() const;

    // These run under the read side; writes of the startup file take their turn as the other writers do.
    std::optional<std::string> get_startup_workspace() const;
    std::filesystem::path startup_file() const { return workspaces_dir_ / "startup_config.json"; }
    void set_startup_workspace(const std::optional<std::string>& path, const WriteTurn& turn) const;
    // Forgets the choice that failed to load, unless another has been made since it was read.
    void forget_startup_workspace(const std::string& choice, const WriteTurn& turn) const;
    // The chosen startup workspace, loaded: its path and document. None when it does not load
    // (reported on standard error, unless the file is simply gone), and the choice is to be forgotten.
    static std::optional<std::pair<std::filesystem::path, Workspace>> load_chosen_workspace(const std::string& choice);

    // Auto-save: on, a current workspace known, and the interval passed.
    bool auto_save_due() const;
    // The file a due auto-save writes, or none.
    std::optional<std::filesystem::path> auto_save_target() const;
    // Writes into `target`, the file that was current when the auto-save was asked for. False
    // when not due, or when another file has become the current one meanwhile: the document
    // is that of `target`. An auto-save is no change of the current file.
    bool auto_save_if_needed(const Workspace& workspace, const std::filesystem::path& target, const WriteTurn& turn);
    void set_auto_save_enabled(bool enabled) { auto_save_enabled_ = enabled; }
    bool is_auto_save_enabled() const { return auto_save_enabled_; }

    const std::filesystem::path& workspaces_dir() const { return workspaces_dir_; }
    const std::optional<std::filesystem::path>& current_workspace() const { return current_workspace_; }
    // A file opened for editing: auto-save writes the document back into it, not into the last
    // file saved. None for a new workspace, which has no file until it is saved. Left as it is
    // when a change asked for after this one has set it already.
    void set_current_workspace(std::optional<std::filesystem::path> path, const CurrentFileChange& change);

    // The names a write of this target tries for its temporary file, in turn (`taken` of them
    // stand already): "<stem>.tmp", then "<stem>.1.tmp", ...; never the target itself.
    static std::filesystem::path temporary_path(const std::filesystem::path& target, unsigned taken = 0);
    // The Markdown file of a package at this path.
    static std::filesystem::path markdown_path(const std::filesystem::path& package);
    static std::string markdown_description(const Workspace& workspace);

private:
    // The writing of the saves above, which leaves the current file as it is.
    void write_workspace(const Workspace& workspace, const std::filesystem::path& path, bool backup_existing,
                         const WriteTurn& turn) const;
    void write_merged(const Workspace& workspace, const std::filesystem::path& path, const WriteTurn& turn) const;

    std::filesystem::path workspaces_dir_;
    std::optional<std::filesystem::path> current_workspace_;
    CurrentFileChange current_change_;  // the change that set current_workspace_
    json::Duration auto_save_interval_{300, 0};
    Clock clock_;
    json::SystemTime last_auto_save_;
    bool auto_save_enabled_ = true;
};

}  // namespace pellorin
