#pragma once
// Log file writers: CSV (also for FixedWidth), tab-delimited and JSON, each
// with rotation, a write buffer and a fresh file when the open one vanished
// or was moved away.

#include <sys/types.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/errors.hpp"
#include "models/logger_records.hpp"

namespace pellorin {

// The wall clock; tests hand in their own.
using Clock = std::function<SystemTime()>;
SystemTime wall_clock_now();

// "<system text> (os error N)".
std::string os_error_text(int error_number);

// A file opened for appending behind a write buffer of whole records (rows,
// entries). Failures answer the errno. A record is taken whole or not at all,
// and the file only ever ends after a whole record, so a full disk neither
// loses what was taken nor tears a row.
class BufferedFile {
public:
    BufferedFile() = default;
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;
    // Writes out what is buffered (errors ignored) and closes the file.
    ~BufferedFile();

    // Answered by open for a path that is no regular file (a FIFO, a device).
    static constexpr int kNotRegular = -1;

    // Creates the file when missing (0666 less the umask), never truncates it;
    // with `exclusive` a file already there is refused with EEXIST. Never
    // blocks: anything but a regular file is refused with kNotRegular.
    int open(const std::filesystem::path& path, std::size_t capacity, bool exclusive = false);
    // Buffers the record; when it does not fit, what is buffered goes out
    // first, and when that fails the record is refused. A record at least as
    // large as the buffer goes straight to the file.
    int write(std::string_view record);
    // Writes the record to the file now, after what is buffered; refused on failure.
    int write_now(std::string_view record);
    // Writes the buffered records out. On a failure the records not written
    // stay buffered for the next try, and a record written in part is cut off
    // the file again.
    int flush();
    int fd() const { return fd_; }

private:
    void take(std::string_view record);
    int fd_ = -1;
    std::size_t capacity_ = 0;
    std::string buffer_;
    std::vector<std::size_t> ends_;  // where each buffered record ends in buffer_
};

// A writer of one logger's files; every failure is a DrellisError (System).
// One thread at a time writes, flushes or closes; current_file_path may be
// asked from any thread.
class DataLogger {
public:
    virtual ~DataLogger() = default;
    virtual void write_entry(const LogEntry& entry) = 0;
    // Stops at the first failing entry; the ones before it stay written.
    void write_batch(const std::vector<LogEntry>& entries);
    virtual void flush() = 0;
    virtual void close() = 0;
    // Closes the file when the rotation policy says so; true when it did.
    virtual bool check_rotation() = 0;
    virtual std::optional<std::filesystem::path> current_file_path() const = 0;
};

// The answer where the file at a name is not one a writer goes on in (another
// logger's, another program's, other columns): as for a name taken at an
// exclusive opening, the next name is tried.
inline constexpr int kAnotherFile = EEXIST;

// Whether the file at a path is another logger's: one it chose or has open.
using OthersFile = std::function<bool(const std::filesystem::path&)>;

// What the CSV, tab and JSON writers share: the open file, its name and rotation.
class FileLogger : public DataLogger {
public:
    bool check_rotation() override;
    // Asked from other threads (stats, clean-up, other loggers) while the writer works.
    std::optional<std::filesystem::path> current_file_path() const override;
    // The names an opening tries pass over other loggers' files, so that no
    // two loggers ever append to one file.
    void skip_others_files(OthersFile is_others_file) { is_others_file_ = std::move(is_others_file); }

protected:
    FileLogger(EnhancedLoggingConfig config, Clock clock, std::string extension);

    // Opens the file a new period writes to, making its folder first; throws
    // "Failed to create log directory" or "Failed to open log file: ".
    // A timed name always gets a file of its own: when the name is taken
    // (a rotation within the same second, another logger), "_1", "_2", ... follow it;
    // so does any name whose file the writer cannot continue. A read or write
    // that fails on the file found fails the opening instead.
    void open_file(const char* component);
    // Readies the file an opening found (empty or begun) for the rows to go on
    // in it: 0, kAnotherFile when they cannot (the next name is tried), or the
    // errno of a failed read or write.
    virtual int resume(int fd) { (void)fd; return 0; }
    // True when the open file is no longer the one at its path (deleted,
    // moved away, replaced); lets go of it then.
    bool lost_its_path();
    // Ends the file the writer lets go of; by default its rows are simply written out.
    virtual void let_go_of_file() { drop_file(); }
    void drop_file();
    void flush_as(const char* component);
    // The close a rotation makes.
    virtual void close_for_rotation() = 0;

    EnhancedLoggingConfig config_;
    Clock clock_;
    std::string extension_;
    std::unique_ptr<BufferedFile> file_;
    std::optional<std::filesystem::path> current_file_;  // changed under path_mutex_, read by the writer freely
    mutable std::mutex path_mutex_;
    dev_t file_device_ = 0;  // which file current_file_ led to at the opening
    ino_t file_inode_ = 0;
    SystemTime last_rotation_;
    OthersFile is_others_file_;
};

class CsvLogger : public FileLogger {
public:
    CsvLogger(EnhancedLoggingConfig config, Clock clock = wall_clock_now);
    void write_entry(const LogEntry& entry) override;
    void flush() override;
    void close() override;

protected:
    CsvLogger(EnhancedLoggingConfig config, Clock clock, const char* own_name);
    // A file begun under the same header gets rows only; one under other
    // columns (or no header of ours), or whose last row was cut inside a
    // quoted cell (or whose end, all that is read of a long log, cannot
    // tell), is never mixed with these rows.
    int resume(int fd) override;
    void close_for_rotation() override;
    void close_as(const char* component);

private:
    const char* own_name_;  // names the failures of flush and close
    bool header_written_ = false;
    std::string row_;
};

// The CSV rows with a tab between the columns, whatever the delimiter says.
class TabDelimitedLogger : public CsvLogger {
public:
    TabDelimitedLogger(EnhancedLoggingConfig config, Clock clock = wall_clock_now);
};

class JsonLogger : public FileLogger {
public:
    JsonLogger(EnhancedLoggingConfig config, Clock clock = wall_clock_now);
    void write_entry(const LogEntry& entry) override;
    void flush() override;
    void close() override;

protected:
    // Our array goes on after its last whole entry; anything else is left as it is.
    int resume(int fd) override;
    void close_for_rotation() override { close(); }
    void let_go_of_file() override;

private:
    bool array_begun_ = false;  // the open file's "[" is written
    bool first_entry_ = true;
    std::string text_;
};

std::unique_ptr<DataLogger> create_logger(EnhancedLoggingConfig config, Clock clock = wall_clock_now,
                                          OthersFile is_others_file = {});

// The header names and data cells of a CSV row, quoted only where a cell
// holds the delimiter, a quote or a line break.
void append_csv_header(std::string& out, const EnhancedLoggingConfig& config);
void append_csv_row(std::string& out, const LogEntry& entry, const EnhancedLoggingConfig& config);
// One entry of a JSON log: the record's pretty JSON text.
void append_json_entry(std::string& out, const LogEntry& entry);

// Whether a writer of the configuration's format wrote a file: the one test an
// opening makes before it goes on in a file and clean-up before it deletes one.
// 0 for a file that begins as the writer begins its files under any settings
// (a CSV or tab file with a header row, a JSON file with the array and its
// first entry), for an empty one (the program ended before anything reached
// it: a writer goes on in it, though clean-up never takes it for a log), and
// for one that is all a start of what this writer writes first (a header, an
// array, an array closed without entries) that a crash cut short;
// kAnotherFile for any other; or the errno of a failed read.
int check_log_file(int fd, const EnhancedLoggingConfig& config);

}  // namespace pellorin
