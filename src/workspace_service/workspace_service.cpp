#include "workspace_service/workspace_service.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <iostream>
#include <map>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_set>

#include <fmt/format.h>

#include "core/regular_file.hpp"
#include "json/path_text.hpp"

namespace pellorin {

namespace fs = std::filesystem;
using json::SystemTime;

namespace {

std::string system_text(int err) { return std::system_category().message(err); }

[[noreturn]] void fail_system(int err) { throw WorkspaceError(system_text(err)); }

bool metadata_readable(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Far above any real workspace; a larger file is refused before it is read.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 30;

WorkspaceError not_regular(const fs::path& path) {
    return WorkspaceError("Workspace path is not a regular file: " + quoted_path(path));
}

WorkspaceError too_large(const fs::path& path) {
    return WorkspaceError("Workspace file is larger than 1 GiB: " + quoted_path(path));
}

// The whole file; throws std::system_error, or WorkspaceError for a path that
// is no regular file (a FIFO or device would never end, or never open) or is too large.
std::string read_bytes(const fs::path& path) {
    // Without blocking: the opened file itself is then checked, not its path.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::system_category());
    auto fail = [fd](auto error) {
        ::close(fd);
        throw error;
    };
    struct stat st;
    if (::fstat(fd, &st) != 0) fail(std::system_error(errno, std::system_category()));
    if (S_ISDIR(st.st_mode)) fail(std::system_error(EISDIR, std::system_category()));
    if (!S_ISREG(st.st_mode)) fail(not_regular(path));
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) fail(too_large(path));
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(std::system_error(errno, std::system_category()));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > kMaxFileBytes) fail(too_large(path));  // grew while being read
    }
    ::close(fd);
    return out;
}

// The file as UTF-8 text; throws std::runtime_error with the system's text.
std::string read_text_file(const fs::path& path) {
    std::string bytes = read_bytes(path);
    if (!is_valid_utf8(bytes)) throw std::runtime_error("stream did not contain valid UTF-8");
    return bytes;
}

// Parses, then lets the text go before the records are built from the tree:
// large documents never hold text, tree and records at once.
WorkspaceDocument read_document(std::string text) {
    json::Node node = json::parse_text(text);
    std::string().swap(text);
    return read_workspace_document(node);
}

// A workspace file read and parsed; failures carry the read message or the
// caller's parse message, with the reader's text as their cause.
WorkspaceDocument read_workspace_file(const fs::path& path, const std::string& parse_failure) {
    std::string text;
    try {
        text = read_text_file(path);
    } catch (const WorkspaceError&) {
        throw;
    } catch (const std::exception& e) {
        throw WorkspaceError("Failed to read workspace file: " + quoted_path(path), e.what());
    }
    try {
        return read_document(std::move(text));
    } catch (const json::ReadError& e) {
        throw WorkspaceError(parse_failure, e.what());
    }
}

// Streams the pretty text into the file chunk by chunk: the text of a large
// workspace is never held whole. Answers 0 or the first errno; a document
// nested deeper than the JSON limit throws WorkspaceError.
int write_pretty_json(int fd, const json::Json& value) {
    int err = 0;
    try {
        json::dump_pretty(value, [&](std::string_view chunk) {
            if (err == 0) err = write_all(fd, chunk);
        });
    } catch (const json::NestingError& e) {
        throw WorkspaceError(std::string("Failed to serialize workspace: ") + e.what() +
                             ", which could not be loaded back");
    }
    return err;
}

// How many temporary names a write tries before it gives up: a folder
// littered with them is not searched without end.
constexpr unsigned kTemporaryNames = 1000;

// Creates the target's temporary file under the first free name: a file or
// link standing at a name (a user's, or one a crash left) is never removed,
// written or followed, but passed by. Answers the descriptor, or -errno, and
// the name (the last one tried when all are taken).
std::pair<int, fs::path> create_temporary(const fs::path& target) {
    for (unsigned taken = 0;; ++taken) {
        fs::path temp = WorkspaceService::temporary_path(target, taken);
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST || taken + 1 == kTemporaryNames) return {fd < 0 ? -errno : fd, std::move(temp)};
    }
}

fs::path folder_of(const fs::path& target) {
    fs::path folder = target.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

// The turn of the folders that cannot be locked.
std::timed_mutex unlockable_folders_turn;

// Takes the folder's lock, trying again and again (flock itself has no time
// limit) until the deadline. Answers 0, EWOULDBLOCK when another writer still
// held it then, or why the folder cannot be locked at all.
int lock_folder_until(int folder, std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono_literals;
    for (std::chrono::milliseconds pause = 1ms;; pause = std::min(2 * pause, std::chrono::milliseconds(25))) {
        if (::flock(folder, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EWOULDBLOCK && errno != EINTR) return errno;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return EWOULDBLOCK;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    }
}

WorkspaceError folder_busy(const fs::path& target) {
    return WorkspaceError("Failed to write workspace file: " + quoted_path(target) +
                          " (its folder is locked by another writer)");
}

// Which step of writing a file whole failed, with the system's error number
// and the temporary file's name.
struct WriteFailure {
    bool at_rename;
    int error;
    fs::path temporary;
};

// Writes the target whole: the content goes to a temporary file of its own,
// which is then renamed onto the target, so a reader never sees a
// half-written file. Whatever fails once the temporary file exists removes
// it: only the old target stays, and only a crash leaves a temporary file.
std::optional<WriteFailure> write_whole(const fs::path& target, const WriteTurn& turn,
                                        const std::function<int(int fd)>& write_content) {
    if (!turn.covers(target)) throw std::logic_error("write turn of another folder for " + path_text(target));
    auto [fd, temp] = create_temporary(target);
    if (fd < 0) return WriteFailure{false, -fd, temp};
    int err = 0;
    try {
        err = write_content(fd);
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    if (::close(fd) != 0 && err == 0) err = errno;
    std::optional<WriteFailure> failure;
    if (err) failure = WriteFailure{false, err, temp};
    else if (::rename(temp.c_str(), target.c_str()) != 0) failure = WriteFailure{true, errno, temp};
    if (failure) ::unlink(temp.c_str());
    return failure;
}

// The document written whole; failures answer the system's text.
void replace_file(const fs::path& target, const WriteTurn& turn, const json::Json& document) {
    if (auto failure = write_whole(target, turn, [&](int fd) { return write_pretty_json(fd, document); }))
        fail_system(failure->error);
}

void replace_with_text(const fs::path& target, const WriteTurn& turn, std::string_view text) {
    if (auto failure = write_whole(target, turn, [&](int fd) { return write_all(fd, text); }))
        fail_system(failure->error);
}

// Why an open file cannot be copied as a backup, or 0; fills its metadata.
int uncopyable(int fd, struct stat& st) {
    if (::fstat(fd, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    return S_ISREG(st.st_mode) ? 0 : EINVAL;  // a FIFO or device would never end
}

// Copies the rest of one file into another; answers 0 or errno.
int copy_bytes(int in, int out) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        if (int err = write_all(out, std::string_view(buf, static_cast<std::size_t>(n)))) return err;
    }
}

SystemTime to_system_time(std::int64_t secs, std::int64_t nanos) {
    return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::seconds(secs) +
                                                                       std::chrono::nanoseconds(nanos)));
}

struct FileTimes {
    SystemTime created{};
    SystemTime modified{};
    std::uint64_t size = 0;
};

// Metadata as the file system reports it; a time it cannot give is the epoch.
std::optional<FileTimes> file_times(const fs::path& path) {
    struct statx sx;
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return std::nullopt;
    FileTimes t;
    t.size = sx.stx_size;
    if (sx.stx_mask & STATX_BTIME) t.created = to_system_time(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    if (sx.stx_mask & STATX_MTIME) t.modified = to_system_time(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    return t;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

// "%Y%m%d_%H%M%S" of the UTC time.
std::string utc_stamp(SystemTime t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    if (t < std::chrono::system_clock::from_time_t(secs)) --secs;  // to_time_t may round up
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    return buf;
}

std::string backup_stem(const fs::path& path) {
    fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return "workspace";
    std::string stem = name.stem().native();
    return is_valid_utf8(stem) ? stem : "workspace";
}

std::string_view protocol_label(ModbusProtocol p) {
    switch (p) {
        case ModbusProtocol::Tcp: return "TCP/IP";
        case ModbusProtocol::Rtu: return "RTU";
        case ModbusProtocol::Ascii: return "ASCII";
    }
    return "";
}

// A logged frame: its time, direction and bytes. A reply logged in its
// request's millisecond is another entry.
using LogEntryKey = std::tuple<std::uint64_t, std::string_view, std::string_view>;

LogEntryKey key_of(const SavedModbusLogEntry& entry) { return {entry.timestamp, entry.direction, entry.hex_string}; }

// Each session keeps the file's entries and gains those of its own that the
// file does not hold: an entry is dropped only for a same entry of the file,
// each of which stands for one entry (a frame logged twice stays twice).
void merge_saved_logs(Workspace& workspace, const Workspace& stored) {
    for (auto& session : workspace.sessions) {
        auto match = std::find_if(stored.sessions.begin(), stored.sessions.end(),
                                  [&](const MonitoringSessionConfig& s) { return s.session_id == session.session_id; });
        if (match == stored.sessions.end()) continue;
        std::map<LogEntryKey, std::size_t> in_file;
        for (const auto& entry : match->saved_logs) ++in_file[key_of(entry)];
        std::vector<SavedModbusLogEntry> merged = match->saved_logs;
        for (auto& entry : session.saved_logs) {
            auto held = in_file.find(key_of(entry));
            if (held != in_file.end() && held->second > 0) {
                --held->second;
                continue;
            }
            merged.push_back(std::move(entry));
        }
        session.saved_logs = std::move(merged);
    }
}

}  // namespace

WorkspaceService::WorkspaceService(fs::path workspaces_dir, Clock clock)
    : workspaces_dir_(std::move(workspaces_dir)), clock_(std::move(clock)) {
    auto create = [](const fs::path& dir, std::string_view message) {
        if (metadata_readable(dir)) return;
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) throw WorkspaceError(fmt::format("{}{}", message, quoted_path(dir)), ec.message());
    };
    create(workspaces_dir_, "Failed to create workspace directory: ");
    create(workspaces_dir_ / "backups", "Failed to create backup directory: ");
    last_auto_save_ = clock_();
}

// ---- changes of the current file and write turns -----------------------

CurrentFileChange CurrentFileChange::asked_now() {
    static std::atomic<std::uint64_t> asked{0};
    CurrentFileChange change;
    change.order_ = ++asked;
    return change;
}

void WorkspaceService::set_current_workspace(std::optional<fs::path> path, const CurrentFileChange& change) {
    if (current_change_.asked_after(change)) return;
    current_workspace_ = std::move(path);
    current_change_ = change;
}

WriteTurn::WriteTurn(const fs::path& target) : folder_(folder_of(target)) {
    const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
    folder_fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd_ >= 0) {
        const int err = lock_folder_until(folder_fd_, deadline);
        if (err == 0) return;
        ::close(folder_fd_);
        folder_fd_ = -1;
        if (err == EWOULDBLOCK) throw folder_busy(target);
    }
    // A missing folder takes this turn too: its write then fails with its own message.
    alone_ = std::unique_lock(unlockable_folders_turn, deadline);
    if (!alone_.owns_lock()) throw folder_busy(target);
}

WriteTurn::~WriteTurn() {
    if (folder_fd_ >= 0) ::close(folder_fd_);
}

bool WriteTurn::covers(const fs::path& target) const { return folder_of(target) == folder_; }

fs::path WorkspaceService::temporary_path(const fs::path& target, unsigned taken) {
    // A target named "x.tmp" must not be truncated as its own temporary file.
    for (unsigned n = 0;; ++n) {
        fs::path temp = target;
        temp.replace_extension(n == 0 ? std::string("tmp") : fmt::format("{}.tmp", n));
        if (temp != target && taken-- == 0) return temp;
    }
}

fs::path WorkspaceService::markdown_path(const fs::path& package) {
    fs::path md = package;
    md.replace_extension("md");
    return md;
}

// ---- save, fast save, load ----------------------------------------------

void WorkspaceService::save_workspace_internal(const Workspace& workspace, const fs::path& path, bool backup_existing,
                                               const WriteTurn& turn) {
    write_workspace(workspace, path, backup_existing, turn);
    set_current_workspace(path, turn.asked());
}

void WorkspaceService::save_workspace_fast(const Workspace& workspace, const fs::path& path, const WriteTurn& turn) {
    write_merged(workspace, path, turn);
    set_current_workspace(path, turn.asked());
}

void WorkspaceService::write_workspace(const Workspace& workspace, const fs::path& path, bool backup_existing,
                                       const WriteTurn& turn) const {
    check_savable(workspace);

    // Only a regular file is ever replaced (a FIFO or device would be copied for the backup forever).
    struct stat target;
    const bool exists = ::stat(path.c_str(), &target) == 0;
    if (exists && !S_ISREG(target.st_mode)) throw not_regular(path);
    SystemTime created_at = clock_();
    SystemTime modified_at = clock_();
    if (backup_existing && exists) create_backup(path, BackupReason::BeforeUpgrade);

    json::Json document;
    try {
        document = workspace_file_json(workspace, created_at, modified_at);
    } catch (const std::exception& e) {
        throw WorkspaceError("Failed to serialize workspace", e.what());
    }
    if (auto failure = write_whole(path, turn, [&](int fd) { return write_pretty_json(fd, document); })) {
        if (failure->at_rename)
            throw WorkspaceError("Failed to rename workspace file: " + quoted_path(path), system_text(failure->error));
        throw WorkspaceError("Failed to write workspace file: " + quoted_path(failure->temporary),
                             system_text(failure->error));
    }
}

void WorkspaceService::write_merged(const Workspace& workspace, const fs::path& path, const WriteTurn& turn) const {
    // One turn from the read to the rename: another program's save never falls in between and is lost.
    if (!metadata_readable(path)) return write_workspace(workspace, path, false, turn);
    Workspace merged = workspace;
    try {
        merge_saved_logs(merged, load_workspace(path));
    } catch (const WorkspaceError&) {
        // A damaged or unreadable file is simply replaced.
    }
    write_workspace(merged, path, false, turn);
}

Workspace WorkspaceService::load_workspace(const fs::path& path) {
    if (!metadata_readable(path)) throw WorkspaceError("Workspace file does not exist: " + quoted_path(path));
    WorkspaceDocument document = read_workspace_file(path, "Failed to parse workspace file");
    if (document.version && *document.version != kWorkspaceFileVersion)
        std::cerr << "Warning: Workspace file version " << *document.version << " differs from current version "
                  << kWorkspaceFileVersion << std::endl;
    return std::move(document.workspace);
}

// ---- validation ---------------------------------------------------------

WorkspaceValidationResult WorkspaceService::validate_workspace(const Workspace& workspace) {
    WorkspaceValidationResult result;
    if (workspace.name.empty()) result.errors.push_back("Workspace name cannot be empty");

    std::unordered_set<std::string> connection_ids;
    for (const auto& connection : workspace.connections) {
        std::vector<std::string> messages;
        if (!connection_ids.insert(connection.id).second) messages.push_back("Duplicate connection ID: " + connection.id);
        if (auto failure = connection.validate()) messages.push_back(*failure);
        if (!messages.empty()) result.connection_errors[connection.id] = std::move(messages);
    }

    std::unordered_set<std::string> session_ids;
    for (const auto& session : workspace.sessions) {
        std::vector<std::string> messages;
        if (!session_ids.insert(session.session_id).second) messages.push_back("Duplicate session ID: " + session.session_id);
        if (session.ip.empty()) messages.push_back("Session IP address cannot be empty");
        if (session.port == 0) messages.push_back("Session port must be greater than 0");
        if (session.count == 0) messages.push_back("Session register count must be greater than 0");
        if (session.interval_ms < 10) messages.push_back("Session interval must be at least 10ms");
        if (!messages.empty()) result.job_errors[session.session_id] = std::move(messages);
    }

    std::unordered_set<std::string> chart_ids;
    for (const auto& chart : workspace.charts)
        if (!chart_ids.insert(chart.id).second) result.chart_errors[chart.id] = {"Duplicate chart ID: " + chart.id};

    if (workspace.connections.empty()) result.warnings.push_back("Workspace has no connections defined");
    result.is_valid = result.errors.empty() && result.connection_errors.empty() && result.job_errors.empty() &&
                      result.chart_errors.empty();
    return result;
}

void WorkspaceService::check_savable(const Workspace& workspace) {
    auto validation = validate_workspace(workspace);
    if (!validation.is_valid) throw WorkspaceError("Cannot save invalid workspace: " + join(validation.errors, ", "));
}

// ---- backups ------------------------------------------------------------

WorkspaceBackup WorkspaceService::create_backup(const fs::path& path, BackupReason reason) const {
    if (!metadata_readable(path)) throw WorkspaceError("Cannot backup non-existent file: " + quoted_path(path));
    const fs::path folder = workspaces_dir_ / "backups";
    const std::string name = backup_stem(path) + "_" + utc_stamp(clock_());
    fs::path backup = folder / (name + ".json");
    auto failure = [&](int err) {
        return WorkspaceError(fmt::format("Failed to create backup: {} -> {}", quoted_path(path), quoted_path(backup)),
                              system_text(err));
    };

    // A folder removed while the program runs is made again, so saves go on.
    if (!metadata_readable(folder)) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) throw failure(ec.value());
    }
    int in = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) throw failure(errno);
    struct stat source;
    if (int err = uncopyable(in, source)) {
        ::close(in);
        throw failure(err);
    }
    // The first free name: a copy never replaces an earlier one, made within the same second or not.
    int out;
    for (unsigned suffix = 1;; ++suffix) {
        out = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, source.st_mode & 0777);
        if (out >= 0 || errno != EEXIST) break;
        backup = folder / fmt::format("{}_{}.json", name, suffix);
    }
    int err = out < 0 ? errno : copy_bytes(in, out);
    ::close(in);
    if (out >= 0 && ::close(out) != 0 && err == 0) err = errno;
    if (err) {
        if (out >= 0) ::unlink(backup.c_str());  // no half copy is left behind
        throw failure(err);
    }
    struct stat copy;
    if (::stat(backup.c_str(), &copy) != 0) fail_system(errno);
    return {path_text(path), path_text(backup), clock_(), reason, static_cast<std::uint64_t>(copy.st_size)};
}

// ---- export and package -------------------------------------------------

void WorkspaceService::export_workspace(const Workspace& workspace, const fs::path& path, bool include_sensitive,
                                        const WriteTurn& turn) const {
    Workspace copy = workspace;
    if (!include_sensitive)
        for (auto& connection : copy.connections) connection.name += " (exported)";
    SystemTime created_at = clock_();
    SystemTime modified_at = clock_();
    json::Json document;
    try {
        document = workspace_file_json(copy, created_at, modified_at);
    } catch (const std::exception& e) {
        throw WorkspaceError(e.what());
    }
    replace_file(path, turn, document);
}

void WorkspaceService::check_package_path(const fs::path& path, bool include_docs) {
    // The description would overwrite the document it describes.
    if (include_docs && markdown_path(path) == path)
        throw WorkspaceError("Package path must not have the extension md: " + quoted_path(path));
}

void WorkspaceService::create_workspace_package(const Workspace& workspace, const fs::path& path, bool include_docs,
                                                const WriteTurn& turn) const {
    check_package_path(path, include_docs);
    // One turn for both files: two packages of one path never mix their document and description.
    export_workspace(workspace, path, false, turn);
    // Written as the document is: whole, and never through a link at its name.
    if (include_docs) replace_with_text(markdown_path(path), turn, markdown_description(workspace));
}

std::string WorkspaceService::markdown_description(const Workspace& workspace) {
    std::string out = fmt::format("# {} Workspace\n\n", workspace.name);
    out += "This workspace was exported from Drellis.\n\n";
    out += "## Connections\n\n";
    for (const auto& c : workspace.connections)
        out += fmt::format("- **{}**: {} ({})\n", c.name, c.connection_string(), protocol_label(c.protocol));
    out += "\n## Monitoring Sessions\n\n";
    for (const auto& s : workspace.sessions)
        out += fmt::format("- **Session {}**: {}:{} Device {} - {} registers from address {} ({}ms interval)\n",
                           s.session_id, s.ip, s.port, s.device_id, s.count, s.start_address, s.interval_ms);
    if (workspace.sessions.empty()) out += "No monitoring sessions configured.\n";
    out += "\n## Charts\n\n";
    for (const auto& chart : workspace.charts) out += fmt::format("- **{}**: {} data series\n", chart.name, chart.series.size());
    out += "\n## Import Instructions\n\n";
    out += "1. Open Drellis\n";
    out += "2. Go to Workspace > Open Workspace\n";
    out += "3. Select this workspace file\n";
    out += "4. Review and adjust connection settings as needed\n";
    out += "5. Start polling jobs as required\n";
    return out;
}

// ---- information and listing --------------------------------------------

WorkspaceInfo WorkspaceService::get_workspace_info(const fs::path& path) const {
    auto times = file_times(path);
    if (!times) throw WorkspaceError("Failed to get file metadata: " + quoted_path(path));
    WorkspaceDocument document = read_workspace_file(path, "Failed to parse workspace file: " + quoted_path(path));
    const auto& ws = document.workspace;
    return {ws.name,
            path_text(path),
            times->created,
            times->modified,
            times->size,
            document.version.value_or("legacy"),
            ws.connections.size(),
            ws.sessions.size(),
            ws.charts.size()};
}

std::vector<WorkspaceInfo> WorkspaceService::list_workspaces() const {
    std::error_code ec;
    fs::directory_iterator entries(workspaces_dir_, ec);
    if (ec) throw WorkspaceError("Failed to read workspace directory: " + quoted_path(workspaces_dir_), ec.message());
    std::vector<WorkspaceInfo> infos;
    for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) throw WorkspaceError(ec.message());
        fs::path name = it->path().filename();
        if (name.extension() != ".json") continue;
        try {
            infos.push_back(get_workspace_info(workspaces_dir_ / name));
        } catch (const WorkspaceError&) {
            // Not a workspace: left out of the listing.
        }
    }
    if (ec) throw WorkspaceError(ec.message());
    std::stable_sort(infos.begin(), infos.end(),
                     [](const WorkspaceInfo& a, const WorkspaceInfo& b) { return a.modified_at > b.modified_at; });
    return infos;
}

// ---- startup workspace --------------------------------------------------

std::optional<std::string> WorkspaceService::get_startup_workspace() const {
    const fs::path file = startup_file();
    if (!metadata_readable(file)) return std::nullopt;
    std::string text;
    try {
        text = read_text_file(file);
    } catch (const std::exception& e) {
        throw WorkspaceError(e.what());
    }
    StartupConfig config;
    try {
        config = json::read_text<StartupConfig>(text);
    } catch (const json::ReadError& e) {
        throw WorkspaceError(e.what());
    }
    if (!config.auto_load_on_startup) return std::nullopt;
    return config.startup_workspace_path;
}

void WorkspaceService::set_startup_workspace(const std::optional<std::string>& path, const WriteTurn& turn) const {
    if (path) filesystem_path(*path);  // a path no file can bear is refused, not kept
    StartupConfig config{path, path.has_value()};
    replace_file(startup_file(), turn, json::write(config));
}

void WorkspaceService::forget_startup_workspace(const std::string& choice, const WriteTurn& turn) const {
    if (get_startup_workspace() == choice) set_startup_workspace(std::nullopt, turn);
}

std::optional<std::pair<fs::path, Workspace>> WorkspaceService::load_chosen_workspace(const std::string& choice) {
    try {
        auto path = filesystem_path(choice);
        if (metadata_readable(path)) {
            auto workspace = load_workspace(path);
            return std::pair(std::move(path), std::move(workspace));
        }
    } catch (const WorkspaceError& e) {
        std::cerr << "Failed to load startup workspace: " << e.what() << std::endl;
    } catch (const PathTextError& e) {  // a hand-edited setting
        std::cerr << "Failed to load startup workspace: " << e.what() << std::endl;
    }
    return std::nullopt;
}

// ---- auto-save ----------------------------------------------------------

bool WorkspaceService::auto_save_due() const {
    if (!auto_save_enabled_ || !current_workspace_) return false;
    auto elapsed = std::max(clock_() - last_auto_save_, SystemTime::duration::zero());
    auto interval = std::chrono::seconds(auto_save_interval_.secs) + std::chrono::nanoseconds(auto_save_interval_.nanos);
    return elapsed >= interval;
}

std::optional<fs::path> WorkspaceService::auto_save_target() const {
    return auto_save_due() ? current_workspace_ : std::nullopt;
}

bool WorkspaceService::auto_save_if_needed(const Workspace& workspace, const fs::path& target, const WriteTurn& turn) {
    if (!auto_save_due() || current_workspace_ != target) return false;
    write_merged(workspace, target, turn);
    last_auto_save_ = clock_();
    return true;
}

}  // namespace pellorin
