#include "logging_service/data_logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/regular_file.hpp"
#include "json/path_text.hpp"
#include "models/register_records.hpp"

namespace pellorin {

namespace {

// How far a timed name counts up when it is taken: "_1" to "_9999".
constexpr unsigned kMostNameSuffixes = 9999;

DrellisError writer_error(const char* component, std::string_view what, int error_number) {
    auto text = os_error_text(error_number);
    return DrellisError::system(component, std::string(what) + text, text);
}

// "%Y%m%d_%H%M%S" of the local time.
std::string file_time_stamp(SystemTime now) {
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour, local.tm_min, local.tm_sec);
}

std::uint32_t modbus_offset(std::string_view register_type) {
    const auto kind = register_kind_named(register_type);
    if (kind == RegisterKind::HoldingRegisters) return 40000;
    if (kind == RegisterKind::InputRegisters) return 30000;
    if (kind == RegisterKind::DiscreteInputs) return 10000;
    return 0;  // coils, and any other name
}

bool needs_quotes(std::string_view cell, std::string_view delimiter) {
    for (char c : cell)
        if (c == '"' || c == '\r' || c == '\n') return true;
    return !delimiter.empty() && cell.find(delimiter) != std::string_view::npos;
}

void append_quoted(std::string& out, std::string_view cell) {
    out += '"';
    for (char c : cell) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// Cells go in as they are unless they would break the row.
class RowBuilder {
public:
    RowBuilder(std::string& out, std::string_view delimiter) : out_(out), delimiter_(delimiter) {}

    void cell(std::string_view text) {
        separate();
        if (needs_quotes(text, delimiter_)) append_quoted(out_, text);
        else out_ += text;
    }
    template <class N>
    void number(N n) {
        fmt::format_int digits(n);
        cell(std::string_view(digits.data(), digits.size()));
    }
    void quoted(std::string_view text) {
        separate();
        append_quoted(out_, text);
    }
    void end() { out_ += '\n'; }

private:
    void separate() {
        if (!first_) out_ += delimiter_;
        first_ = false;
    }
    std::string& out_;
    std::string_view delimiter_;
    bool first_ = true;
};

bool file_exists(const std::filesystem::path& path, struct stat* info) {
    return ::stat(path.c_str(), info) == 0;
}

}  // namespace

SystemTime wall_clock_now() { return std::chrono::system_clock::now(); }

std::string os_error_text(int error_number) {
    return std::system_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

// ---- BufferedFile -----------------------------------------------------------

BufferedFile::~BufferedFile() {
    if (fd_ < 0) return;
    (void)flush();
    ::close(fd_);
}

int BufferedFile::open(const std::filesystem::path& path, std::size_t capacity, bool exclusive) {
    const int flags = O_APPEND | O_CREAT | (exclusive ? O_EXCL : 0);
    // Read access too: a JSON log looks at the end of what an earlier opening wrote.
    auto opened = open_regular_file(path, O_RDWR | flags);
    if (opened.error == EACCES) opened = open_regular_file(path, O_WRONLY | flags);
    if (opened.not_regular) return kNotRegular;
    if (opened.error) return opened.error;
    fd_ = opened.fd;
    capacity_ = capacity;
    // A huge configured buffer grows as it fills instead of being taken at once.
    buffer_.reserve(std::min<std::size_t>(capacity, std::size_t{1} << 20));
    return 0;
}

void BufferedFile::take(std::string_view record) {
    buffer_.append(record);
    ends_.push_back(buffer_.size());
}

int BufferedFile::write(std::string_view record) {
    if (buffer_.size() + record.size() > capacity_) {
        if (int error = flush()) return error;
    }
    if (record.size() >= capacity_) return write_now(record);
    take(record);
    return 0;
}

int BufferedFile::write_now(std::string_view record) {
    if (int error = flush()) return error;
    take(record);
    int error = flush();
    if (error && buffer_.size() == record.size()) {  // none of it stayed in the file
        buffer_.clear();
        ends_.clear();
    }
    return error;
}

int BufferedFile::flush() {
    if (buffer_.empty()) return 0;
    struct stat info {};
    const off_t start = ::fstat(fd_, &info) == 0 ? info.st_size : -1;  // appending: the file's end
    std::size_t done = 0;
    int error = 0;
    while (done < buffer_.size()) {
        ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The whole records written leave the buffer. A record written in part
    // is cut off the file, so nothing lands after half a row; should the cut
    // fail, the rest of that record follows it on the next try instead.
    auto whole = std::upper_bound(ends_.begin(), ends_.end(), done);
    std::size_t written = whole == ends_.begin() ? 0 : *(whole - 1);
    if (written != done && (start < 0 || ::ftruncate(fd_, start + static_cast<off_t>(written)) != 0)) written = done;
    buffer_.erase(0, written);
    ends_.erase(ends_.begin(), whole);
    for (auto& end : ends_) end -= written;
    return error;
}

// ---- DataLogger / FileLogger ----------------------------------------------

std::optional<std::filesystem::path> FileLogger::current_file_path() const {
    std::lock_guard lock(path_mutex_);
    return current_file_;
}

void DataLogger::write_batch(const std::vector<LogEntry>& entries) {
    for (const auto& entry : entries) write_entry(entry);
}

FileLogger::FileLogger(EnhancedLoggingConfig config, Clock clock, std::string extension)
    : config_(std::move(config)), clock_(std::move(clock)), extension_(std::move(extension)), last_rotation_(clock_()) {}

bool FileLogger::check_rotation() {
    using Kind = RotationPolicy::Kind;
    switch (config_.rotation.kind) {
        case Kind::Daily: {
            auto now = clock_();
            if (now < last_rotation_ || now - last_rotation_ < std::chrono::seconds(86400)) return false;
            close_for_rotation();
            last_rotation_ = now;
            return true;
        }
        case Kind::SizeBased: {
            struct stat info {};
            if (!current_file_ || !file_exists(*current_file_, &info)) return false;
            if (static_cast<std::uint64_t>(info.st_size) < config_.rotation.size_limit) return false;
            close_for_rotation();
            return true;
        }
        default: return false;
    }
}

void FileLogger::open_file(const char* component) {
    const bool timed = config_.rotation.kind != RotationPolicy::Kind::None;
    std::string stem = config_.filename;
    if (timed) stem += "_" + file_time_stamp(clock_());
    // The folder too, as at the logger's creation: it may have been removed
    // since, or new settings moved the logger.
    std::error_code made;
    std::filesystem::create_directories(config_.base_file_path, made);
    if (made) {
        auto text = os_error_text(made.value());
        throw DrellisError::system(
            component, "Failed to create log directory " + quoted_path(config_.base_file_path) + ": " + text, text);
    }
    auto file = std::make_unique<BufferedFile>();
    std::filesystem::path path;
    int error = 0;
    for (unsigned suffix = 0;; ++suffix) {
        auto name = suffix == 0 ? stem : fmt::format("{}_{}", stem, suffix);
        path = std::filesystem::path(config_.base_file_path) / (name + extension_);
        error = is_others_file_ && is_others_file_(path) ? kAnotherFile : file->open(path, config_.buffer_size, timed);
        if (!error) error = resume(file->fd());
        if (error == EBADF) error = EACCES;  // opened for writing only: reading it was denied
        if (error != kAnotherFile || suffix == kMostNameSuffixes) break;
        file = std::make_unique<BufferedFile>();
    }
    struct stat info {};
    if (!error && ::fstat(file->fd(), &info) != 0) error = errno;
    if (error == BufferedFile::kNotRegular) {
        const std::string text = "not a regular file";
        throw DrellisError::system(component, "Failed to open log file: " + quoted_path(path) + " is " + text, text);
    }
    if (error) throw writer_error(component, "Failed to open log file: ", error);
    file_ = std::move(file);
    {
        std::lock_guard lock(path_mutex_);
        current_file_ = std::move(path);
    }
    file_device_ = info.st_dev;
    file_inode_ = info.st_ino;
}

bool FileLogger::lost_its_path() {
    struct stat info {};
    if (file_exists(*current_file_, &info) && info.st_dev == file_device_ && info.st_ino == file_inode_) return false;
    let_go_of_file();
    return true;
}

void FileLogger::drop_file() {
    file_.reset();
    std::lock_guard lock(path_mutex_);
    current_file_.reset();
}

void FileLogger::flush_as(const char* component) {
    if (!file_) return;
    if (int error = file_->flush()) throw writer_error(component, "Failed to flush: ", error);
}

// ---- CSV and tab-delimited ---------------------------------------------------

namespace {

constexpr std::string_view kTimeColumn = "Timestamp";
constexpr std::array<std::string_view, 11> kColumns = {"Job_ID", "Connection_ID", "Device_ID", "Register_Type",
                                                       "Address", "Modbus_Address", "Raw_Value", "Formatted_Value",
                                                       "Format", "Quality", "Label"};

// Whether a line (its line feed left off) is a header row a CSV or tab writer
// writes: the column names, with or without the time column, joined by one
// delimiter of any length. Quotes are left out: the writer puts them around
// the names that hold its delimiter.
bool is_header_row(std::string line) {
    std::erase(line, '"');
    for (bool time_column : {false, true}) {
        std::size_t letters = time_column ? kTimeColumn.size() : 0;
        for (auto name : kColumns) letters += name.size();
        const std::size_t gaps = kColumns.size() - (time_column ? 0 : 1);
        if (line.size() < letters || (line.size() - letters) % gaps != 0) continue;
        const auto delimiter = line.substr((time_column ? kTimeColumn : kColumns[0]).size(), (line.size() - letters) / gaps);
        std::string header(time_column ? kTimeColumn : "");
        for (auto name : kColumns) {
            if (!header.empty()) header += delimiter;
            header += name;
        }
        if (header == line) return true;
    }
    return false;
}

// Reads the first line of a file, its line feed left off, from the first MiB
// at most; `ended` tells whether a line feed ended it there. 0 or the errno.
int read_first_line(int fd, std::string& line, bool& ended) {
    constexpr std::size_t kMost = std::size_t{1} << 20;
    char chunk[4096];
    line.clear();
    ended = false;
    while (line.size() < kMost) {
        const ssize_t n = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(line.size()));
        if (n < 0) return errno;
        if (n == 0) return 0;
        const std::string_view read(chunk, static_cast<std::size_t>(n));
        const auto end = read.find('\n');
        line.append(read.substr(0, end));
        if (end != std::string_view::npos) {
            ended = true;
            return 0;
        }
    }
    return 0;
}

// How the rows from `from` to the file's end end: inside a quoted cell or
// not, and with a line feed or not. 0 or the errno.
struct RowsEnd {
    bool inside_cell = false;
    bool ends_line = true;
    bool known = true;  // false: the end read could not tell
};

// The rows are read from their last 64 KiB at most, so that an opening costs
// the same whatever the log's size.
constexpr off_t kRowsEndRead = 64 * 1024;

// Where rows the writer wrote stand at the end of `text`, read from a state at
// its start (inside a quoted cell or not): inside a cell, or not; nothing when
// the text cannot be such rows from that state. The writer opens a quoted cell
// only at a cell's start (after the delimiter or a line feed), doubles every
// quote inside it, and ends it before the delimiter or a line feed.
std::optional<bool> rows_end_from(std::string_view text, std::string_view delimiter, bool inside) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '"') continue;
        if (inside) {
            const auto rest = text.substr(i + 1);
            if (!rest.empty() && rest[0] == '"') {
                ++i;  // a doubled quote
                continue;
            }
            // What the read holds after the closing quote: the delimiter, or a line feed, or
            // the start of the delimiter where the read ends or where a write stopped inside
            // it (a later opening ended that line).
            const bool ends_cell =
                rest.starts_with(delimiter) || delimiter.starts_with(rest.substr(0, rest.find('\n')));
            if (!ends_cell) return std::nullopt;
            inside = false;
        } else {
            // Before the opening quote: the delimiter (or its end, where the read begins) or a line feed.
            const auto before = text.substr(0, i);
            const bool starts_cell = before.ends_with('\n') || before.ends_with(delimiter) || delimiter.ends_with(before);
            if (!starts_cell) return std::nullopt;
            inside = true;
        }
    }
    return inside;
}

// Rows that begin within the end read are counted from their start. Further
// back, the state where the read begins is unknown: both are tried, and when
// rows the writer wrote fit only one of them, that one tells. When both fit
// (no quote in the read, only doubled ones) or neither does, the end is not known.
int read_rows_end(int fd, off_t from, off_t size, std::string_view delimiter, RowsEnd& end) {
    end = {};
    if (size <= from) return 0;
    const off_t start = std::max(from, size - kRowsEndRead);
    std::string text(static_cast<std::size_t>(size - start), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, start + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    if (text.empty()) return 0;
    end.ends_line = text.back() == '\n';
    if (start == from) {  // every whole row holds an even number of quotes, also when a cell holds a line feed
        end.inside_cell = std::count(text.begin(), text.end(), '"') % 2 != 0;
        return 0;
    }
    const auto from_outside = rows_end_from(text, delimiter, false);
    const auto from_inside = rows_end_from(text, delimiter, true);
    end.known = from_outside.has_value() != from_inside.has_value();
    end.inside_cell = from_outside ? *from_outside : from_inside.value_or(false);
    return 0;
}

EnhancedLoggingConfig with_tab(EnhancedLoggingConfig config) {
    config.delimiter = "\t";
    return config;
}

// The settings a writer of the configuration writes with: a tab writer's
// delimiter is the tab, whatever the configuration holds.
EnhancedLoggingConfig as_written(const EnhancedLoggingConfig& config) {
    return config.format == LogFormat::TabDelimited ? with_tab(config) : config;
}

// The header row (with its line feed) a writer of the configuration writes.
std::string header_row(const EnhancedLoggingConfig& config) {
    std::string header;
    append_csv_header(header, as_written(config));
    return header;
}

// How much of a header cut short it takes to tell it from a user's file: the
// first column and the delimiter after it (without a delimiter, a letter of
// the second column). Less, such as a lone "Job_ID", could be anyone's.
std::size_t telling_header_size(const EnhancedLoggingConfig& config) {
    const auto written = as_written(config);
    std::string first;
    RowBuilder(first, written.delimiter).cell(written.has_time_column() ? kTimeColumn : kColumns[0]);
    return first.size() + std::max<std::size_t>(written.delimiter.size(), 1);
}

// A CSV or tab file is a writer's when it begins with a header row, or when
// all of it is the start of the header this writer writes (cut short), past
// its first column.
int check_csv_file(int fd, const EnhancedLoggingConfig& config, off_t size) {
    std::string line;
    bool ended = false;
    if (int error = read_first_line(fd, line, ended)) return error;
    if (ended) return is_header_row(std::move(line)) ? 0 : kAnotherFile;
    const bool all = static_cast<off_t>(line.size()) == size;
    return all && line.size() >= telling_header_size(config) && header_row(config).starts_with(line) ? 0 : kAnotherFile;
}

}  // namespace

void append_csv_header(std::string& out, const EnhancedLoggingConfig& config) {
    RowBuilder row(out, config.delimiter);
    if (config.has_time_column()) row.cell(kTimeColumn);
    for (auto name : kColumns) row.cell(name);
    row.end();
}

void append_csv_row(std::string& out, const LogEntry& entry, const EnhancedLoggingConfig& config) {
    RowBuilder row(out, config.delimiter);
    if (config.has_time_column()) row.cell(entry.format_timestamp(config));
    row.cell(entry.job_id);
    row.cell(entry.connection_id);
    row.number(entry.device_id);
    row.cell(entry.register_type);
    row.number(entry.register_address);
    row.number(std::uint32_t{entry.register_address} + modbus_offset(entry.register_type));
    row.number(entry.raw_value);
    row.quoted(entry.formatted_value);
    row.cell(name_of(entry.data_format));
    row.cell(name_of(entry.quality));
    row.cell(entry.label ? std::string_view(*entry.label) : std::string_view());
    row.end();
}

CsvLogger::CsvLogger(EnhancedLoggingConfig config, Clock clock) : CsvLogger(std::move(config), std::move(clock), "CsvLogger") {}

CsvLogger::CsvLogger(EnhancedLoggingConfig config, Clock clock, const char* own_name)
    : FileLogger(std::move(config), std::move(clock), ".csv"), own_name_(own_name) {}

void CsvLogger::write_entry(const LogEntry& entry) {
    check_rotation();
    if (current_file_ && lost_its_path()) header_written_ = false;
    if (!file_) open_file("CsvLogger");
    if (!header_written_) {
        row_.clear();
        append_csv_header(row_, config_);
        if (int error = file_->write(row_)) throw writer_error("CsvLogger", "Failed to write header: ", error);
        header_written_ = true;
    }
    row_.clear();
    append_csv_row(row_, entry, config_);
    if (int error = file_->write(row_)) throw writer_error("CsvLogger", "Failed to write entry: ", error);
}

int CsvLogger::resume(int fd) {
    header_written_ = false;
    if (int error = check_log_file(fd, config_)) return error;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return errno;
    if (info.st_size == 0) return 0;
    row_ = header_row(config_);
    std::string head(row_.size(), '\0');
    const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) != head.size() || head != row_) return kAnotherFile;
    // A last row cut short (a crash, a power cut) stays as it is. Cut inside
    // a quoted cell, it would take the next rows into that cell: the rows go
    // to the next name then. Otherwise they start on a line of their own.
    RowsEnd end;
    if (int error = read_rows_end(fd, static_cast<off_t>(head.size()), info.st_size, config_.delimiter, end)) return error;
    if (!end.known || end.inside_cell) return kAnotherFile;
    if (!end.ends_line) {
        const ssize_t written = ::write(fd, "\n", 1);
        if (written != 1) return written < 0 ? errno : EIO;
    }
    header_written_ = true;
    return 0;
}

void CsvLogger::flush() { flush_as(own_name_); }

void CsvLogger::close() { close_as(own_name_); }

// Inside entry writing the tab writer's failures are named as the CSV writer's.
void CsvLogger::close_for_rotation() { close_as("CsvLogger"); }

void CsvLogger::close_as(const char* component) {
    flush_as(component);
    drop_file();
}

TabDelimitedLogger::TabDelimitedLogger(EnhancedLoggingConfig config, Clock clock)
    : CsvLogger(with_tab(std::move(config)), std::move(clock), "TabDelimitedLogger") {}

// ---- JSON ----------------------------------------------------------------

namespace {

constexpr bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// How a file opened for appending continues.
enum class ArrayState { Fresh, AfterEntry };

// Readies the array of a file a JSON writer wrote to go on. The array goes on
// after its last whole entry (the writer ends each with a line feed and "}"):
// a closing bracket, or a separator a crash cut short, is taken off so the new
// entries join it; an array without entries is begun again. An entry cut
// short cannot go on: kAnotherFile then. 0 or the errno.
int resume_array(int fd, ArrayState& state) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return errno;
    const off_t size = info.st_size;
    if (size == 0) {
        state = ArrayState::Fresh;
        return 0;
    }
    char tail[256];
    const off_t from = std::max<off_t>(0, size - static_cast<off_t>(sizeof tail));
    const ssize_t n = ::pread(fd, tail, static_cast<std::size_t>(size - from), from);
    if (n < 0) return errno;
    auto last_solid = [&](ssize_t end) {
        while (end > 0 && is_space(tail[end - 1])) --end;
        return end - 1;  // -1: none in the tail
    };
    ssize_t last = last_solid(n);
    if (last >= 0 && (tail[last] == ']' || tail[last] == ',')) last = last_solid(last);
    off_t keep;
    if (last >= 0 && from + last == 0) {
        keep = 0;  // "[" alone: begun again
        state = ArrayState::Fresh;
    } else if (last >= 1 && tail[last] == '}' && tail[last - 1] == '\n') {
        keep = from + last + 1;
        state = ArrayState::AfterEntry;
    } else {
        return kAnotherFile;
    }
    if (keep != size && ::ftruncate(fd, keep) != 0) return errno;
    return 0;
}

// A text as the JSON writer writes it; plain ASCII needs no escaping.
void append_json_string(std::string& out, const std::string& text) {
    for (char c : text) {
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
            out += json::dump_compact(json::Json(text));
            return;
        }
    }
    out += '"';
    out += text;
    out += '"';
}

template <class T>
void append_json_optional(std::string& out, const std::optional<T>& value) {
    if (!value) out += "null";
    else if constexpr (std::is_same_v<T, std::string>) append_json_string(out, *value);
    else out += json::dump_compact(json::Json(*value));
}

}  // namespace

// The entry's pretty JSON text, the same bytes as the JSON writer's two-space form
// of the record, built without the intermediate tree.
void append_json_entry(std::string& out, const LogEntry& e) {
    auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(e.timestamp.time_since_epoch()).count();
    if (since < 0) throw std::runtime_error("SystemTime must be later than UNIX_EPOCH");
    auto to = std::back_inserter(out);
    fmt::format_to(to, "{{\n  \"timestamp\": {{\n    \"secs_since_epoch\": {},\n    \"nanos_since_epoch\": {}\n  }},\n  \"job_id\": ",
                   since / 1000000000, since % 1000000000);
    append_json_string(out, e.job_id);
    out += ",\n  \"connection_id\": ";
    append_json_string(out, e.connection_id);
    fmt::format_to(to, ",\n  \"device_id\": {},\n  \"register_address\": {},\n  \"register_type\": ", e.device_id,
                   e.register_address);
    append_json_string(out, e.register_type);
    fmt::format_to(to, ",\n  \"raw_value\": {},\n  \"formatted_value\": ", e.raw_value);
    append_json_string(out, e.formatted_value);
    fmt::format_to(to, ",\n  \"data_format\": \"{}\",\n  \"quality\": \"{}\",\n  \"scaling_applied\": {},\n  \"scaled_value\": ",
                   name_of(e.data_format), name_of(e.quality), e.scaling_applied);
    append_json_optional(out, e.scaled_value);
    out += ",\n  \"units\": ";
    append_json_optional(out, e.units);
    out += ",\n  \"label\": ";
    append_json_optional(out, e.label);
    out += "\n}";
}

JsonLogger::JsonLogger(EnhancedLoggingConfig config, Clock clock) : FileLogger(std::move(config), std::move(clock), ".json") {}

int JsonLogger::resume(int fd) {
    if (int error = check_log_file(fd, config_)) return error;
    ArrayState state;
    if (int error = resume_array(fd, state)) return error;
    array_begun_ = state == ArrayState::AfterEntry;
    first_entry_ = !array_begun_;
    return 0;
}

void JsonLogger::write_entry(const LogEntry& entry) {
    check_rotation();
    if (current_file_) lost_its_path();
    if (!file_) open_file("JsonLogger");
    if (!array_begun_) {
        if (int e = file_->write("[\n")) throw writer_error("JsonLogger", "Failed to start JSON array: ", e);
        array_begun_ = true;
    }
    // The separator goes with its entry, so a refused entry leaves no stray comma.
    text_.assign(first_entry_ ? "  " : ",\n  ");
    try {
        append_json_entry(text_, entry);
    } catch (const std::exception& e) {
        throw DrellisError::system("JsonLogger", std::string("Failed to serialize entry: ") + e.what(), e.what());
    }
    if (int error = file_->write(text_)) throw writer_error("JsonLogger", "Failed to write entry: ", error);
    first_entry_ = false;
}

void JsonLogger::flush() { flush_as("JsonLogger"); }

// A file moved away (a log rotation tool does that) still ends as one whole array.
void JsonLogger::let_go_of_file() {
    try {
        close();
    } catch (const DrellisError&) {
        drop_file();
    }
}

void JsonLogger::close() {
    if (!file_) return;
    // The entries first: a closing bracket that failed must not stay behind them in the buffer.
    flush_as("JsonLogger");
    if (int error = file_->write_now("\n]\n")) throw writer_error("JsonLogger", "Failed to close JSON array: ", error);
    drop_file();
}

// ---- what a writer's file begins with ---------------------------------------

namespace {

// A JSON file is a writer's when it begins with the array and its first entry,
// or when all of it is the start of that, or of an array closed without
// entries (its first entry refused): an opening cut short, yet past the
// bracket's line feed (a lone "[" could be anyone's).
int check_json_file(int fd, off_t size) {
    constexpr std::string_view kFirstEntry = "[\n  {\n  \"timestamp\": {\n";
    constexpr std::string_view kNoEntries = "[\n\n]\n";
    constexpr std::string_view kTellingStart = "[\n";
    char head[kFirstEntry.size()];
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    if (n < 0) return errno;
    const std::string_view begun(head, static_cast<std::size_t>(n));
    if (begun == kFirstEntry) return 0;
    const bool all = n == size;
    return all && begun.starts_with(kTellingStart) && (kFirstEntry.starts_with(begun) || kNoEntries.starts_with(begun))
               ? 0
               : kAnotherFile;
}

}  // namespace

int check_log_file(int fd, const EnhancedLoggingConfig& config) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return errno;
    if (info.st_size == 0) return 0;  // nothing to read: a file opened for writing only does too
    return config.format == LogFormat::Json ? check_json_file(fd, info.st_size) : check_csv_file(fd, config, info.st_size);
}

// ---- factory -------------------------------------------------------------

std::unique_ptr<DataLogger> create_logger(EnhancedLoggingConfig config, Clock clock, OthersFile is_others_file) {
    std::unique_ptr<FileLogger> logger;
    switch (config.format) {
        case LogFormat::TabDelimited: logger = std::make_unique<TabDelimitedLogger>(std::move(config), std::move(clock)); break;
        case LogFormat::Json: logger = std::make_unique<JsonLogger>(std::move(config), std::move(clock)); break;
        case LogFormat::Csv:
        case LogFormat::FixedWidth: logger = std::make_unique<CsvLogger>(std::move(config), std::move(clock)); break;
    }
    logger->skip_others_files(std::move(is_others_file));
    return logger;
}

}  // namespace pellorin
