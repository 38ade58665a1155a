#pragma once
// The data logging service: live loggers by id, their settings, which logger
// each job writes to, recovery of failing loggers and timed flushing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "logging_service/data_logger.hpp"
#include "models/logger_records.hpp"

namespace pellorin {

// How it is shared (behind RwLocked): the calls that change which loggers
// there are, their settings and jobs (create, update, remove, assign,
// unassign, on_deadline_change) take the exclusive side; rows, flushes,
// queries, clean-up and the final close share the other. Each logger's file
// work (opening, writing, flushing, closing) runs under a lock of its own, so
// a slow file holds up its own logger's rows only.
class LoggingService {
public:
    using LoggerFactory = std::function<std::unique_ptr<DataLogger>(EnhancedLoggingConfig)>;
    using SteadyTime = std::chrono::steady_clock::time_point;
    using SteadyClock = std::function<SteadyTime()>;

    // Tests hand in their own clocks and writers; by default the writers of the configured format.
    explicit LoggingService(Clock clock = wall_clock_now, LoggerFactory factory = {},
                            SteadyClock steady_clock = std::chrono::steady_clock::now);
    // Its writers ask it about each other's files, so it stays where it was made.
    LoggingService(const LoggingService&) = delete;
    LoggingService& operator=(const LoggingService&) = delete;

    // Every failure below is a DrellisError.
    void create_logger(std::string logger_id, EnhancedLoggingConfig config);
    static void validate_config(const EnhancedLoggingConfig& config);
    void update_logger_config(const std::string& logger_id, EnhancedLoggingConfig config);
    // A close that fails (a full disk) is the answer, and the logger stays with
    // its rows, settings and jobs, for a later flush or removal to write them.
    void remove_logger(const std::string& logger_id);
    // Writes out what one logger holds (none: nothing to do). Run before a
    // removal or a replacement under the shared side, it leaves their close
    // little to write under the exclusive one.
    void flush_logger(const std::string& logger_id);
    void assign_job_to_logger(std::string job_id, std::string logger_id);
    void unassign_job(const std::string& job_id);
    void log_register_data(const std::string& job_id, const RegisterValue& value, LogEntryParams params);
    // The rows of one monitoring update, in their order, to the logger the
    // update names: the one its job had when the update came, whatever the
    // job's logger is now. A logger that is gone refuses them. They are
    // written under one hold of the logger's file lock, so that the close
    // comes before or after them, never among them. The first row that fails
    // ends it with its error; the rows before it are written.
    void log_update(const LoggedUpdate& update);
    void flush_all();

    std::vector<std::string> logger_ids() const;
    std::vector<LoggingStats> logging_stats() const;

    // Deletes the configured loggers' files modified before now less the retention, except the
    // files live loggers have open; answers their paths. A logger's file bears a name its writer
    // gives and begins as its writer begins files; a user's look-alike is left.
    // Stops when `stop` is asked (the program is closing), answering a closing error.
    std::vector<std::string> cleanup_old_files(std::uint32_t retention_days, std::stop_token stop = {}) const;
    // Copies a log file; converting between formats is not supported. Touches
    // no logger, so it runs without the service's lock.
    static void export_data(const std::string& source_path, const std::string& target_path, LogFormat target_format,
                            const std::optional<ExportFilter>& filter);

    // Closes every logger for good as the program ends, so buffered rows reach
    // their files and JSON arrays end (errors ignored). A row that comes later
    // is refused: written, it would open a file that nothing closes again.
    // Loggers at their file work are closed last, so that none waits on them.
    void close_all();
    // The answer of a logging command other than a row's once the program is closing.
    static DrellisError closing_error();

    // Rows taken since the last flush of every logger must reach their files
    // within the shortest auto-flush interval, also when no further row comes:
    // a timer flushes them (LogFlushTimer). When they are due, on the steady
    // clock so that a wall clock set back holds nothing back; none when no row waits.
    std::optional<SteadyTime> flush_deadline() const;
    // Flushes every logger when the rows waiting are due; a failure is tried
    // again one interval later (the next row's flush check answers it).
    void flush_if_overdue();
    // Called, under either side of the service's lock, when the deadline may have moved:
    // a row taken while none waited, or new settings (a shorter interval) while rows wait.
    void on_deadline_change(std::function<void()> wake) { on_deadline_change_ = std::move(wake); }

    // For tests of what may come between two rows of an update: called there
    // (the logger's lock held), and when the close waits for a logger at its
    // file work.
    struct TestHooks {
        std::function<void()> between_rows;
        std::function<void()> close_waits;
    };
    void set_test_hooks(TestHooks hooks) { test_hooks_ = std::move(hooks); }

private:
    // A live logger and its own lock: its file work runs under it.
    struct Slot {
        std::mutex mutex;
        // Used under `mutex`; swapped under `logger_mutex`, so that a reader
        // without `mutex` (stats, clean-up) keeps the logger it took alive.
        std::shared_ptr<DataLogger> logger;
        mutable std::mutex logger_mutex;
        std::shared_ptr<DataLogger> current_logger() const {
            std::lock_guard lock(logger_mutex);
            return logger;
        }
        void replace_logger(std::shared_ptr<DataLogger> next) {
            std::lock_guard lock(logger_mutex);
            logger.swap(next);
        }
        bool closed = false;  // by close_all, for good
        std::atomic<std::uint32_t> recovery_attempts{0};
    };

    std::unique_ptr<DataLogger> make_logger(const std::string& logger_id, const EnhancedLoggingConfig& config);
    // The live logger other than `except_id` that writes a file (spelled as fixed_log_file
    // spells it): the one it chose, or the one it last took at an opening. Under claims_mutex_.
    std::optional<std::string> writer_of(const std::filesystem::path& file, const std::string& except_id) const;
    // An opening's check of a name: false, and the name is the logger's from
    // now on, unless another logger writes it. One step, so that two openings
    // at once never take one file.
    bool claimed_by_another(const std::string& logger_id, const std::filesystem::path& file);
    void install_logger(const std::string& logger_id, EnhancedLoggingConfig config, bool new_count);
    // Flushes every logger; with `wait_for_busy` false a logger at its file
    // work is passed over (its rows stay due for the timer).
    void flush_loggers(bool wait_for_busy);
    // The logger a job's rows go to; none when the job has none.
    struct Target {
        Slot* slot = nullptr;
        const std::string* logger_id = nullptr;
    };
    Target target_of(const std::string& job_id);
    static DrellisError closed_logger_error(const std::string& logger_id);
    // One row, with `slot.mutex` held by the caller.
    void write_row(Slot& slot, const std::string& logger_id, const LogEntry& entry);
    void rows_taken(std::size_t count);
    // Two loggers appending to one file would interleave their rows: refused.
    void refuse_shared_file(const std::string& logger_id, const EnhancedLoggingConfig& config) const;
    void close_replaced(const std::string& logger_id);
    void flush_if_due(SystemTime now);
    void deadline_may_have_moved();
    std::chrono::steady_clock::duration shortest_flush_interval() const;

    Clock clock_;
    LoggerFactory factory_;
    SteadyClock steady_clock_;
    // Changed under the exclusive side only.
    std::unordered_map<std::string, std::unique_ptr<Slot>> active_loggers_;
    std::unordered_map<std::string, EnhancedLoggingConfig> logger_configs_;
    std::unordered_map<std::string, std::string> job_assignments_;
    std::function<void()> on_deadline_change_;
    TestHooks test_hooks_;

    mutable std::mutex claims_mutex_;
    std::unordered_map<std::string, std::filesystem::path> claims_;  // the file each logger last took

    // The flush times, shared by the rows of every logger.
    mutable std::mutex times_mutex_;
    SystemTime last_flush_;
    std::optional<SteadyTime> rows_waiting_since_;  // the first row taken after the last flush of every logger
    std::uint64_t rows_count_ = 0;                  // rows taken so far: a flush learns of rows taken meanwhile

    std::atomic<bool> closed_for_good_{false};
};

}  // namespace pellorin
