#include "logging_service/logging_service.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>

#include <fmt/format.h>

#include "core/regular_file.hpp"
#include "json/path_text.hpp"

namespace pellorin {

namespace {

const char* const kComponent = "LoggingService";

// Short form of a duration under one millisecond: "0ns", "999µs", "1.5µs".
std::string short_duration(const json::Duration& d) {
    if (d.nanos < 1000) return fmt::format("{}ns", d.nanos);
    auto text = fmt::format("{}", d.nanos / 1000);
    if (auto fraction = d.nanos % 1000) {
        auto digits = fmt::format("{:03}", fraction);
        digits.erase(digits.find_last_not_of('0') + 1);
        text += "." + digits;
    }
    return text + "\u00b5s";
}

// A file name of the writer's own: no folder part, nothing that leaves the log folder.
bool is_plain_file_name(const std::string& name) {
    return name.find('/') == std::string::npos && name != ".." && !std::filesystem::path(name).is_absolute();
}

std::string_view extension_of(LogFormat format) { return format == LogFormat::Json ? ".json" : ".csv"; }

// The names a writer gives its files: "<filename><ext>", "<filename>_N<ext>" (a file under
// other columns was there), "<filename>_YYYYmmdd_HHMMSS<ext>" or "<filename>_YYYYmmdd_HHMMSS_N<ext>".
bool is_writer_file_name(std::string_view name, const EnhancedLoggingConfig& config) {
    if (config.filename.empty() || !name.starts_with(config.filename)) return false;
    auto rest = name.substr(config.filename.size());
    auto ext = extension_of(config.format);
    if (!rest.ends_with(ext)) return false;
    rest.remove_suffix(ext.size());
    auto digits = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (rest.empty() || (rest[0] == '_' && rest.size() <= 5 && digits(rest.substr(1)))) return true;
    if (rest.size() < 16 || rest[0] != '_' || rest[9] != '_' || !digits(rest.substr(1, 8)) || !digits(rest.substr(10, 6)))
        return false;
    rest.remove_prefix(16);
    return rest.empty() || (rest[0] == '_' && digits(rest.substr(1)));  // "_N": the timed name was taken
}

// A path spelled so that two spellings of the same file (relative, "./", a linked folder) compare equal.
std::filesystem::path one_spelling(const std::filesystem::path& path) {
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : resolved;
}

// The one file a logger without rotation appends to, in one spelling.
std::optional<std::filesystem::path> fixed_log_file(const EnhancedLoggingConfig& config) {
    if (config.rotation.kind != RotationPolicy::Kind::None) return std::nullopt;
    return one_spelling(std::filesystem::path(config.base_file_path) /
                        (config.filename + std::string(extension_of(config.format))));
}

// The final name of a path and its extension, as paths are read component by component.
std::optional<std::string> extension_of_path(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        auto part = path.substr(start, end - start);
        // "." is dropped except at the very start, where it stands for the current folder.
        if (!part.empty() && (part != "." || (start == 0 && end == path.size()))) parts.push_back(part);
        start = end + 1;
    }
    if (parts.empty()) return std::nullopt;
    auto name = parts.back();
    if (name == "." || name == "..") return std::nullopt;
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return std::string(name.substr(dot + 1));
}

// Whether the file at a path is one a writer of the configuration's format wrote;
// a link, a pipe and the like never are, nor is a file that cannot be read, nor
// an empty one: a logger goes on in it, but nothing in it says it is a logger's.
bool written_by_a_logger(const std::string& path, const EnhancedLoggingConfig& config) {
    auto opened = open_regular_file(path, O_RDONLY | O_NOFOLLOW);
    if (opened.fd < 0) return false;
    struct stat info {};
    const bool written = ::fstat(opened.fd, &info) == 0 && info.st_size > 0 && check_log_file(opened.fd, config) == 0;
    ::close(opened.fd);
    return written;
}

// A duration as the steady clock counts it, at most the longest it can count.
std::chrono::steady_clock::duration steady_duration(const json::Duration& d) {
    using Steady = std::chrono::steady_clock::duration;
    constexpr auto longest_secs = std::chrono::duration_cast<std::chrono::seconds>(Steady::max()).count();
    if (d.secs >= static_cast<std::uint64_t>(longest_secs)) return Steady::max();
    return std::chrono::seconds(d.secs) + std::chrono::nanoseconds(d.nanos);
}

DrellisError copy_error(int error_number) {
    auto text = os_error_text(error_number);
    return DrellisError::system(kComponent, "Failed to copy file: " + text, text);
}

// Copies content and permission bits; the target is created or replaced.
// Neither end may be a FIFO or device: one would block the copy for good.
void copy_file(const std::string& source, const std::string& target) {
    auto opened = open_regular_file(source, O_RDONLY);
    if (opened.not_regular) {
        const std::string text = "the source path is neither a regular file nor a symlink to a regular file";
        throw DrellisError::system(kComponent, "Failed to copy file: " + text, text);
    }
    if (opened.error) throw copy_error(opened.error);
    const int in = opened.fd;
    struct stat from {};
    if (::fstat(in, &from) != 0) {
        int e = errno;
        ::close(in);
        throw copy_error(e);
    }
    // Opening the source itself for writing would empty it before it is read.
    struct stat to {};
    if (::stat(target.c_str(), &to) == 0 && to.st_dev == from.st_dev && to.st_ino == from.st_ino) {
        ::close(in);
        const std::string text = "source and target are the same file";
        throw DrellisError::system(kComponent, "Failed to copy file: " + text, text);
    }
    // Truncation happens at the open, so only once the target proved to be a regular file.
    opened = open_regular_file(target, O_WRONLY | O_CREAT, from.st_mode & 07777);
    if (opened.fd >= 0 && ::ftruncate(opened.fd, 0) != 0) {
        opened.error = errno;
        ::close(opened.fd);
    }
    if (opened.not_regular || opened.error) {
        ::close(in);
        if (opened.error) throw copy_error(opened.error);
        const std::string text = quoted_path(target) + " is not a regular file";
        throw DrellisError::system(kComponent, "Failed to copy file: the target " + text, "the target " + text);
    }
    const int out = opened.fd;
    int error = ::fchmod(out, from.st_mode & 07777) == 0 ? 0 : errno;
    char buffer[65536];
    while (error == 0) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        for (ssize_t done = 0; done < n && error == 0;) {
            ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) error = w < 0 ? errno : EIO;
            else done += w;
        }
    }
    ::close(in);
    if (::close(out) != 0 && error == 0) error = errno;
    if (error) throw copy_error(error);
}

// The log folder itself too: the writers open their files inside it.
void make_log_folder(const EnhancedLoggingConfig& config) {
    std::error_code ec;
    std::filesystem::create_directories(config.base_file_path, ec);
    if (ec) {
        auto text = ec.message() + " (os error " + std::to_string(ec.value()) + ")";
        throw DrellisError::system(kComponent, "Failed to create log directory: " + text, text);
    }
}

}  // namespace

LoggingService::LoggingService(Clock clock, LoggerFactory factory, SteadyClock steady_clock)
    : clock_(std::move(clock)),
      factory_(std::move(factory)),
      steady_clock_(std::move(steady_clock)),
      last_flush_(clock_()) {}

std::unique_ptr<DataLogger> LoggingService::make_logger(const std::string& logger_id,
                                                        const EnhancedLoggingConfig& config) {
    if (factory_) return factory_(config);
    // Called at an opening, under the logger's own lock and the shared side of the service's.
    auto others = [this, logger_id](const std::filesystem::path& path) {
        return claimed_by_another(logger_id, one_spelling(path));
    };
    return pellorin::create_logger(config, clock_, std::move(others));
}

std::optional<std::string> LoggingService::writer_of(const std::filesystem::path& file, const std::string& except_id) const {
    for (const auto& [id, slot] : active_loggers_) {
        if (id == except_id) continue;
        auto config = logger_configs_.find(id);
        auto claim = claims_.find(id);
        if ((config != logger_configs_.end() && fixed_log_file(config->second) == file) ||
            (claim != claims_.end() && claim->second == file))
            return id;
    }
    return std::nullopt;
}

bool LoggingService::claimed_by_another(const std::string& logger_id, const std::filesystem::path& file) {
    std::lock_guard lock(claims_mutex_);
    if (writer_of(file, logger_id)) return true;
    claims_.insert_or_assign(logger_id, file);
    return false;
}

void LoggingService::validate_config(const EnhancedLoggingConfig& config) {
    if (config.base_file_path.empty())
        throw DrellisError::configuration("base_file_path", "File path cannot be empty", config.base_file_path);
    if (config.buffer_size == 0)
        throw DrellisError::configuration("buffer_size", "Buffer size must be greater than 0", "0");
    if (config.auto_flush_interval.as_millis() == 0)
        throw DrellisError::configuration("auto_flush_interval", "Auto flush interval must be greater than 0",
                                          short_duration(config.auto_flush_interval));
    if (config.format == LogFormat::Csv && config.delimiter.empty())
        throw DrellisError::configuration("delimiter", "CSV delimiter cannot be empty", config.delimiter);
    filesystem_path(config.base_file_path);  // refuses a NUL, which would cut the name the system sees
    filesystem_path(config.filename);
    // A settings file from elsewhere must not point the writer outside its folder.
    if (!is_plain_file_name(config.filename))
        throw DrellisError::configuration("filename", "File name must not contain a path", config.filename);
}

void LoggingService::refuse_shared_file(const std::string& logger_id, const EnhancedLoggingConfig& config) const {
    auto file = fixed_log_file(config);
    if (!file) return;
    std::lock_guard lock(claims_mutex_);
    if (auto other_id = writer_of(*file, logger_id))
        throw DrellisError::configuration(
            "filename", fmt::format("Log file {} is already written by logger '{}'", quoted_path(*file), *other_id),
            config.filename);
}

void LoggingService::create_logger(std::string logger_id, EnhancedLoggingConfig config) {
    if (!config.enabled) return;
    validate_config(config);
    refuse_shared_file(logger_id, config);
    make_log_folder(config);
    // A replaced logger is closed first, so a JSON file keeps its closing bracket.
    close_replaced(logger_id);
    install_logger(logger_id, std::move(config), true);
}

void LoggingService::update_logger_config(const std::string& logger_id, EnhancedLoggingConfig config) {
    if (!config.enabled) return remove_logger(logger_id);
    validate_config(config);
    refuse_shared_file(logger_id, config);
    make_log_folder(config);
    close_replaced(logger_id);
    install_logger(logger_id, std::move(config), false);
}

// Under the exclusive side: no row, flush or close is at the slot's file work.
void LoggingService::install_logger(const std::string& logger_id, EnhancedLoggingConfig config, bool new_count) {
    auto& slot = active_loggers_[logger_id];
    if (!slot) slot = std::make_unique<Slot>();
    else if (new_count) slot->recovery_attempts = 0;
    slot->replace_logger(make_logger(logger_id, config));
    {
        std::lock_guard lock(claims_mutex_);
        claims_.erase(logger_id);  // the replaced logger's file is closed
    }
    logger_configs_.insert_or_assign(logger_id, std::move(config));
    deadline_may_have_moved();
}

void LoggingService::close_replaced(const std::string& logger_id) {
    // A close that fails leaves rows the logger could not write yet: it stays,
    // and the failure is the answer, rather than losing rows already acknowledged.
    if (auto old = active_loggers_.find(logger_id); old != active_loggers_.end()) old->second->logger->close();
}

void LoggingService::remove_logger(const std::string& logger_id) {
    if (auto found = active_loggers_.find(logger_id); found != active_loggers_.end()) {
        found->second->logger->close();  // on failure the logger stays, and with it its rows, settings and jobs
        active_loggers_.erase(found);
    }
    logger_configs_.erase(logger_id);
    {
        std::lock_guard lock(claims_mutex_);
        claims_.erase(logger_id);
    }
    std::erase_if(job_assignments_, [&](const auto& entry) { return entry.second == logger_id; });
}

void LoggingService::flush_logger(const std::string& logger_id) {
    auto found = active_loggers_.find(logger_id);
    if (found == active_loggers_.end()) return;
    std::lock_guard lock(found->second->mutex);
    found->second->logger->flush();
}

void LoggingService::assign_job_to_logger(std::string job_id, std::string logger_id) {
    if (!active_loggers_.contains(logger_id))
        throw DrellisError::configuration("logger_id", fmt::format("Logger '{}' does not exist", logger_id), logger_id);
    job_assignments_.insert_or_assign(std::move(job_id), std::move(logger_id));
}

void LoggingService::unassign_job(const std::string& job_id) { job_assignments_.erase(job_id); }

LoggingService::Target LoggingService::target_of(const std::string& job_id) {
    auto assigned = job_assignments_.find(job_id);
    if (assigned == job_assignments_.end()) return {};
    const std::string& logger_id = assigned->second;
    auto found = active_loggers_.find(logger_id);
    // The value would be lost while the caller hears it was logged.
    if (found == active_loggers_.end())
        throw DrellisError::system(kComponent, fmt::format("Logger '{}' not found", logger_id));
    if (closed_for_good_) throw closed_logger_error(logger_id);
    return {found->second.get(), &logger_id};
}

DrellisError LoggingService::closed_logger_error(const std::string& logger_id) {
    return DrellisError::system(kComponent, fmt::format("Logger '{}' is closed: the program is closing", logger_id));
}

void LoggingService::write_row(Slot& slot, const std::string& logger_id, const LogEntry& entry) {
    // Its file is closed for good: the value would open it again and stay in a buffer.
    if (slot.closed) throw closed_logger_error(logger_id);
    try {
        slot.logger->write_entry(entry);
        slot.recovery_attempts = 0;
    } catch (const DrellisError&) {
        const auto failure = std::current_exception();
        auto attempt = ++slot.recovery_attempts;
        auto config = logger_configs_.find(logger_id);
        if (attempt >= 4 || config == logger_configs_.end()) throw;
        // Only a logger that closes cleanly is rebuilt: one that cannot still
        // holds acknowledged rows (a full disk), kept for a later flush.
        try {
            slot.logger->close();
        } catch (const DrellisError&) {
            std::rethrow_exception(failure);
        }
        fmt::print(stderr, "Attempting to recover logger '{}' (attempt {})\n", logger_id, attempt);
        std::fflush(stderr);
        slot.replace_logger(make_logger(logger_id, config->second));
        slot.logger->write_entry(entry);  // its failure is the answer
    }
}

void LoggingService::log_register_data(const std::string& job_id, const RegisterValue& value, LogEntryParams params) {
    auto target = target_of(job_id);
    if (!target.slot) return;
    auto entry = LogEntry::from_register(std::move(params), value);
    {
        // Only this logger's rows wait for its file work (an opening, a flush).
        std::lock_guard lock(target.slot->mutex);
        write_row(*target.slot, *target.logger_id, entry);
    }
    rows_taken(1);
    flush_if_due(clock_());
}

void LoggingService::log_update(const LoggedUpdate& update) {
    auto found = active_loggers_.find(update.logger_id);
    // Its values would be lost while the page hears they were logged.
    if (found == active_loggers_.end())
        throw DrellisError::system(kComponent, fmt::format("Logger '{}' not found", update.logger_id));
    if (closed_for_good_) throw closed_logger_error(update.logger_id);
    Slot& slot = *found->second;
    // The fields the rows share are set once; each row sets its own.
    LogEntry entry;
    entry.timestamp = update.timestamp;
    entry.job_id = update.job_id;
    entry.connection_id = update.connection_id;
    entry.device_id = update.device_id;
    entry.register_type = update.register_type;
    entry.quality = update.quality;
    std::size_t written = 0;
    try {
        std::lock_guard lock(slot.mutex);
        for (const auto& row : update.rows) {
            if (written > 0 && test_hooks_.between_rows) test_hooks_.between_rows();
            entry.register_address = row.address;
            entry.raw_value = row.raw_value;
            entry.formatted_value = row.formatted_value ? *row.formatted_value : std::to_string(row.raw_value);
            entry.data_format = row.format;
            entry.scaling_applied = row.scaled_value.has_value();
            entry.scaled_value = row.scaled_value;
            entry.units = row.units;
            entry.label = row.label;
            write_row(slot, update.logger_id, entry);
            ++written;
        }
    } catch (const DrellisError&) {
        if (written > 0) rows_taken(written);
        throw;
    }
    if (written == 0) return;
    rows_taken(written);
    // Out of the logger's lock: a flush of every logger takes each one's lock in turn.
    flush_if_due(clock_());
}

void LoggingService::rows_taken(std::size_t count) {
    bool first = false;
    {
        std::lock_guard lock(times_mutex_);
        rows_count_ += count;
        if (!rows_waiting_since_) {
            rows_waiting_since_ = steady_clock_();
            first = true;
        }
    }
    if (first && on_deadline_change_) on_deadline_change_();
}

void LoggingService::flush_if_due(SystemTime now) {
    if (logger_configs_.empty()) return;
    const auto& interval = logger_configs_.begin()->second.auto_flush_interval;
    SystemTime last_flush;
    {
        std::lock_guard lock(times_mutex_);
        last_flush = last_flush_;
    }
    auto elapsed = now > last_flush ? now - last_flush : SystemTime::duration::zero();
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    auto secs = static_cast<std::uint64_t>(whole.count());
    auto nanos = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole).count());
    // A row never waits for another logger's file work: a busy logger is left to the timer.
    if (secs > interval.secs || (secs == interval.secs && nanos >= interval.nanos)) flush_loggers(false);
}

void LoggingService::flush_all() { flush_loggers(true); }

void LoggingService::flush_loggers(bool wait_for_busy) {
    std::uint64_t rows_before;
    SteadyTime started = steady_clock_();
    {
        std::lock_guard lock(times_mutex_);
        rows_before = rows_count_;
    }
    std::vector<std::string> failures;
    bool passed_over = false;
    for (auto& [id, slot] : active_loggers_) {
        std::unique_lock lock(slot->mutex, std::defer_lock);
        if (wait_for_busy) {
            lock.lock();
        } else if (!lock.try_lock()) {
            passed_over = true;
            continue;
        }
        try {
            slot->logger->flush();
        } catch (const DrellisError& e) {
            failures.push_back(fmt::format("Logger '{}': {}", id, e.text()));
        }
    }
    if (!failures.empty()) throw DrellisError::system(kComponent, fmt::format("Flush errors: {}", fmt::join(failures, "; ")));
    std::lock_guard lock(times_mutex_);
    last_flush_ = clock_();
    if (passed_over) return;  // its rows stay due, and the timer waits for it
    // Rows taken while the flush went on may have missed it: they are due from its start.
    if (rows_count_ == rows_before) rows_waiting_since_.reset();
    else rows_waiting_since_ = started;
}

void LoggingService::deadline_may_have_moved() {
    bool rows_wait;
    {
        std::lock_guard lock(times_mutex_);
        rows_wait = rows_waiting_since_.has_value();
    }
    if (rows_wait && on_deadline_change_) on_deadline_change_();
}

// Zero without settings: rows waiting then are due at once.
std::chrono::steady_clock::duration LoggingService::shortest_flush_interval() const {
    if (logger_configs_.empty()) return std::chrono::steady_clock::duration::zero();
    auto shortest = std::chrono::steady_clock::duration::max();
    for (const auto& [id, config] : logger_configs_)
        shortest = std::min(shortest, steady_duration(config.auto_flush_interval));
    return shortest;
}

std::optional<LoggingService::SteadyTime> LoggingService::flush_deadline() const {
    std::optional<SteadyTime> since;
    {
        std::lock_guard lock(times_mutex_);
        since = rows_waiting_since_;
    }
    if (!since) return std::nullopt;
    const auto interval = shortest_flush_interval();
    // An interval too long for the clock is as good as forever, never a deadline overflowed into the past.
    if (interval >= SteadyTime::max() - *since) return SteadyTime::max();
    return *since + interval;
}

void LoggingService::flush_if_overdue() {
    auto deadline = flush_deadline();
    if (!deadline || steady_clock_() < *deadline) return;
    try {
        flush_all();
    } catch (const DrellisError&) {
        std::lock_guard lock(times_mutex_);
        rows_waiting_since_ = steady_clock_();
    }
}

std::vector<std::string> LoggingService::logger_ids() const {
    std::vector<std::string> ids;
    ids.reserve(active_loggers_.size());
    for (const auto& [id, slot] : active_loggers_) ids.push_back(id);
    return ids;
}

std::vector<LoggingStats> LoggingService::logging_stats() const {
    std::vector<LoggingStats> all;
    for (const auto& [id, slot] : active_loggers_) {
        LoggingStats stats;
        stats.logger_id = id;
        // Without the logger's lock, so never behind its file work (an opening).
        if (auto path = slot->current_logger()->current_file_path()) {
            stats.current_file_path = path->string();
            struct stat info {};
            if (::stat(path->c_str(), &info) == 0) stats.file_size_bytes = static_cast<std::uint64_t>(info.st_size);
        }
        stats.error_count = slot->recovery_attempts;
        all.push_back(std::move(stats));
    }
    return all;
}

std::vector<std::string> LoggingService::cleanup_old_files(std::uint32_t retention_days, std::stop_token stop) const {
    // A live logger's open file stays, however old it looks.
    std::vector<std::pair<dev_t, ino_t>> open_files;
    for (const auto& [id, slot] : active_loggers_) {
        struct stat info {};
        if (auto path = slot->current_logger()->current_file_path(); path && ::stat(path->c_str(), &info) == 0)
            open_files.emplace_back(info.st_dev, info.st_ino);
    }
    auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_().time_since_epoch()).count();
    std::int64_t cutoff_secs = now / 1000000000 - static_cast<std::int64_t>(retention_days) * 86400;
    std::int64_t cutoff_nanos = now % 1000000000;

    std::vector<std::string> deleted;
    const auto stopped = [&] {
        return DrellisError::system(kComponent, fmt::format("Clean-up stopped after deleting {} old log files: "
                                                            "the program is closing",
                                                            deleted.size()));
    };
    for (const auto& [id, config] : logger_configs_) {
        // Only the logger's own folder and the names its writer gives.
        if (config.filename.empty()) continue;
        const std::string folder = config.base_file_path;
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) continue;
        while (const dirent* item = ::readdir(dir)) {
            if (stop.stop_requested()) {
                ::closedir(dir);
                throw stopped();
            }
            std::string name = item->d_name;
            if (name == "." || name == "..") continue;
            auto path = (std::filesystem::path(folder) / name).string();
            struct stat info {};
            if (::lstat(path.c_str(), &info) != 0) continue;
            bool older = info.st_mtim.tv_sec < cutoff_secs ||
                         (info.st_mtim.tv_sec == cutoff_secs && info.st_mtim.tv_nsec < cutoff_nanos);
            if (!older || !is_writer_file_name(name, config)) continue;
            if (std::ranges::find(open_files, std::pair{info.st_dev, info.st_ino}) != open_files.end()) continue;
            // A user's file may bear a name of the same pattern (log_2023.csv); what
            // it holds tells. A folder is tried, and its failure reported.
            if (!S_ISDIR(info.st_mode) && !written_by_a_logger(path, config)) continue;
            // Rows run alongside: a logger may have begun to go on in the file
            // since the open ones were listed. Its opening claims the name first
            // under this lock, so a name unclaimed here is opened afresh after.
            const auto spelled = one_spelling(path);
            std::lock_guard claims_lock(claims_mutex_);
            if (std::ranges::any_of(claims_, [&](const auto& claim) { return claim.second == spelled; })) continue;
            if (::unlink(path.c_str()) == 0) {
                deleted.push_back(path_text(path));
            } else {
                fmt::print(stderr, "Failed to delete old log file {}: {}\n", quoted_path(path), os_error_text(errno));
                std::fflush(stderr);
            }
        }
        ::closedir(dir);
    }
    return deleted;
}

void LoggingService::export_data(const std::string& source_path, const std::string& target_path, LogFormat,
                                 const std::optional<ExportFilter>&) {
    if (extension_of_path(source_path) != extension_of_path(target_path))
        throw DrellisError::system(kComponent, "Format conversion not yet implemented");
    copy_file(source_path, target_path);
}

DrellisError LoggingService::closing_error() {
    return DrellisError::system(kComponent, "The logging service is closed: the program is closing");
}

void LoggingService::close_all() {
    closed_for_good_ = true;
    auto close = [](Slot& slot) {
        try {
            slot.logger->close();
        } catch (const DrellisError&) {
        }
        slot.closed = true;
    };
    std::vector<Slot*> busy;
    for (auto& [id, slot] : active_loggers_) {
        std::unique_lock lock(slot->mutex, std::try_to_lock);
        if (lock.owns_lock()) close(*slot);
        else busy.push_back(slot.get());
    }
    for (Slot* slot : busy) {
        if (test_hooks_.close_waits) test_hooks_.close_waits();
        std::lock_guard lock(slot->mutex);
        close(*slot);
    }
    std::lock_guard lock(times_mutex_);
    rows_waiting_since_.reset();
}

}  // namespace pellorin
