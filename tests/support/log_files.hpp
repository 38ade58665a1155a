#pragma once
// Small helpers for data-logging tests: a scratch folder, a hand-set clock,
// a fixed time zone and sample settings and entries.

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logging_service/data_logger.hpp"
#include "models/logger_records.hpp"

namespace pellorin::testing {

class ScratchDir {
public:
    ScratchDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("pellorin-log-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::size_t lines_of(const std::filesystem::path& path) {
    const auto text = read_file(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The values tagged "<tag><digits>_<digits>" in a log file, each as often as
// it is there: tests that log many rows give each row such a value of its own.
inline std::multiset<std::string> tagged_values(const std::filesystem::path& path, const std::string& tag) {
    const auto text = read_file(path);
    const std::regex tagged(tag + R"(\d+_\d+)");
    std::multiset<std::string> values;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), tagged); it != std::sregex_iterator(); ++it)
        values.insert(it->str());
    return values;
}

// The values that are not on disk exactly `times` times (an acknowledged row
// lost or written twice, a refused row written all the same).
inline std::vector<std::string> not_on_disk_times(const std::set<std::string>& values,
                                                  const std::multiset<std::string>& on_disk, std::size_t times) {
    std::vector<std::string> otherwise;
    for (const auto& value : values)
        if (on_disk.count(value) != times) otherwise.push_back(value);
    return otherwise;
}

// Waits until the file holds `want` lines, at most `limit`; answers the lines
// it holds then. The flush timer's tests: their intervals are well under the
// limit, and a timer that misses them fails in seconds rather than minutes.
inline std::size_t wait_for_lines(const std::filesystem::path& path, std::size_t want,
                                  std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    auto lines = lines_of(path);
    while (lines < want && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        lines = lines_of(path);
    }
    return lines;
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Local time five and a half hours east of UTC, no daylight saving.
struct FixedTimeZone {
    FixedTimeZone() {
        ::setenv("TZ", "IST-5:30", 1);
        ::tzset();
    }
};

inline SystemTime at(std::int64_t secs, std::int64_t nanos = 0) {
    return SystemTime(std::chrono::seconds(secs) + std::chrono::duration_cast<SystemTime::duration>(std::chrono::nanoseconds(nanos)));
}

// 2023-11-14 22:13:20 UTC, 2023-11-15 03:43:20 in the fixed zone.
inline constexpr std::int64_t kT0 = 1700000000;

// A wall clock the test sets, with a steady clock beside it: both move on
// with advance(); set() is someone setting the wall clock, which the steady
// one does not follow.
class ManualClock {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    explicit ManualClock(SystemTime start = at(kT0)) : now_(std::make_shared<SystemTime>(start)) {}
    Clock clock() const { return [now = now_] { return *now; }; }
    std::function<SteadyTime()> steady_clock() const { return [steady = steady_] { return *steady; }; }
    SteadyTime steady_now() const { return *steady_; }
    void set(SystemTime t) { *now_ = t; }
    void advance(std::chrono::nanoseconds d) {
        *now_ += std::chrono::duration_cast<SystemTime::duration>(d);
        *steady_ += d;
    }

private:
    std::shared_ptr<SystemTime> now_;
    std::shared_ptr<SteadyTime> steady_ = std::make_shared<SteadyTime>(std::chrono::hours(1000));
};

inline EnhancedLoggingConfig sample_config(const std::string& folder, LogFormat format = LogFormat::Csv) {
    EnhancedLoggingConfig c;
    c.enabled = true;
    c.format = format;
    c.delimiter = ",";
    c.base_file_path = folder;
    c.filename = "log";
    c.buffer_size = 8192;
    c.auto_flush_interval = json::Duration{5, 0};
    return c;
}

inline RegisterValue sample_value(std::uint16_t address = 100, std::string formatted = "42") {
    RegisterValue v;
    v.address = address;
    v.raw_value = 42;
    v.formatted_value = std::move(formatted);
    v.format = DataFormat::UInt16;
    v.timestamp = at(kT0, 123999999);
    v.quality = DataQuality::Good;
    return v;
}

inline LogEntryParams sample_params(std::string job = "job1") {
    LogEntryParams p;
    p.job_id = std::move(job);
    p.connection_id = "conn1";
    p.device_id = 1;
    p.register_type = "holding_registers";
    return p;
}

inline LogEntry sample_entry(std::uint16_t address = 100, std::string formatted = "42") {
    return LogEntry::from_register(sample_params(), sample_value(address, std::move(formatted)));
}

// Where a test holds a writer at its file work: the writer waits there until released.
struct WorkGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;

    void enter() {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    // A wait that gives up opens the gate, so a late arrival passes and the
    // failed test ends instead of hanging on it.
    bool wait_entered() {
        std::unique_lock lock(mutex);
        if (changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; })) return true;
        open = true;
        changed.notify_all();
        return false;
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
};

// A writer that hands everything to a real one; a test's writer changes what it needs.
class ForwardingWriter : public DataLogger {
public:
    explicit ForwardingWriter(std::unique_ptr<DataLogger> real) : real_(std::move(real)) {}
    void write_entry(const LogEntry& entry) override { real_->write_entry(entry); }
    void flush() override { real_->flush(); }
    void close() override { real_->close(); }
    bool check_rotation() override { return real_->check_rotation(); }
    std::optional<std::filesystem::path> current_file_path() const override { return real_->current_file_path(); }

private:
    std::unique_ptr<DataLogger> real_;
};

// A writer whose file work is slow once, as the opening of a huge log on a
// slow disk: its row number `held_row` (0, the first: the opening) waits at
// the gate before the real writer takes it.
class SlowWriter : public ForwardingWriter {
public:
    SlowWriter(std::unique_ptr<DataLogger> real, std::shared_ptr<WorkGate> gate, int held_row = 0)
        : ForwardingWriter(std::move(real)), gate_(std::move(gate)), held_row_(held_row) {}
    void write_entry(const LogEntry& entry) override {
        if (rows_++ == held_row_) gate_->enter();
        ForwardingWriter::write_entry(entry);
    }

private:
    std::shared_ptr<WorkGate> gate_;
    int held_row_;
    int rows_ = 0;
};

}  // namespace pellorin::testing
