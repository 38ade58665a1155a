#include "logging_service/logging_service.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/locked.hpp"
#include "json/path_text.hpp"
#include "logging_service/flush_timer.hpp"
#include "support/log_files.hpp"

using namespace pellorin;
using namespace pellorin::testing;

namespace {

std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const DrellisError& e) {
        return e.text();
    }
    return "";
}

// Writers whose failures a test scripts; every writer made shares one script.
struct Script {
    int failing_writes = 0;
    bool failing_flush = false;
    bool failing_close = false;
    int made = 0, written = 0, flushed = 0, closed = 0;
    std::function<void(const std::string& filename)> while_flushing;  // run as a writer begins a flush
};

class ScriptedLogger : public DataLogger {
public:
    ScriptedLogger(std::shared_ptr<Script> script, std::string filename)
        : script_(std::move(script)), filename_(std::move(filename)) {}
    void write_entry(const LogEntry&) override {
        if (script_->failing_writes > 0) {
            --script_->failing_writes;
            throw DrellisError::system("CsvLogger", "Failed to write entry: disk full", "disk full");
        }
        ++script_->written;
    }
    void flush() override {
        if (script_->while_flushing) script_->while_flushing(filename_);
        if (script_->failing_flush) throw DrellisError::system("CsvLogger", "Failed to flush: disk full", "disk full");
        ++script_->flushed;
    }
    void close() override {
        ++script_->closed;
        if (script_->failing_close) throw DrellisError::system("CsvLogger", "Failed to flush: disk full", "disk full");
    }
    bool check_rotation() override { return false; }
    std::optional<std::filesystem::path> current_file_path() const override { return std::nullopt; }

private:
    std::shared_ptr<Script> script_;
    std::string filename_;
};

class LoggingServiceTest : public ::testing::Test {
protected:
    LoggingService scripted_service() {
        return LoggingService(
            clock.clock(),
            [s = script](EnhancedLoggingConfig config) {
                ++s->made;
                return std::make_unique<ScriptedLogger>(s, config.filename);
            },
            clock.steady_clock());
    }
    // Loggers "a" (file "log") and "b" (file "b") flushing at the intervals given.
    void create_pair(LoggingService& service, json::Duration a_interval, json::Duration b_interval) {
        auto config = sample_config(dir.str());
        config.auto_flush_interval = a_interval;
        service.create_logger("a", config);
        config.filename = "b";
        config.auto_flush_interval = b_interval;
        service.create_logger("b", config);
    }
    // Real writers on the test's clock; the one writing `slow_filename` holds its row number `held_row` at the gate.
    LoggingService service_with_a_slow_writer(std::shared_ptr<WorkGate> gate, std::string slow_filename,
                                              int held_row = 0) {
        return LoggingService(
            clock.clock(),
            [gate, slow = std::move(slow_filename), held_row,
             wall = clock.clock()](EnhancedLoggingConfig config) -> std::unique_ptr<DataLogger> {
                const bool slow_one = config.filename == slow;
                auto real = create_logger(std::move(config), wall);
                if (slow_one) return std::make_unique<SlowWriter>(std::move(real), gate, held_row);
                return real;
            },
            clock.steady_clock());
    }
    void log(LoggingService& service, const std::string& job = "job1", std::uint16_t address = 100) {
        service.log_register_data(job, sample_value(address), sample_params(job));
    }
    void log(RwLocked<LoggingService>& service) {
        service.write([&](LoggingService& s) { log(s); });
    }
    // A service to share with a flush timer: the logger "a" in `folder` takes job1.
    static std::shared_ptr<RwLocked<LoggingService>> shared_service(
        const ScratchDir& folder, json::Duration interval, Clock wall = wall_clock_now,
        LoggingService::SteadyClock steady = std::chrono::steady_clock::now) {
        auto service = std::make_shared<RwLocked<LoggingService>>(std::move(wall), LoggingService::LoggerFactory{},
                                                                  std::move(steady));
        auto config = sample_config(folder.str());
        config.auto_flush_interval = interval;
        service->write([&](LoggingService& s) {
            s.create_logger("a", config);
            s.assign_job_to_logger("job1", "a");
        });
        return service;
    }

    FixedTimeZone zone;
    ScratchDir dir;
    ManualClock clock;
    std::shared_ptr<Script> script = std::make_shared<Script>();
};

}  // namespace

TEST_F(LoggingServiceTest, ValidationTextsInTheirOrder) {
    struct Row { std::function<void(EnhancedLoggingConfig&)> change; const char* error; };
    const Row rows[] = {
        {[](auto& c) { c.base_file_path = ""; c.buffer_size = 0; },
         "Configuration error in field 'base_file_path': File path cannot be empty (Provided: '')"},
        {[](auto& c) { c.buffer_size = 0; c.delimiter = ""; },
         "Configuration error in field 'buffer_size': Buffer size must be greater than 0 (Provided: '0')"},
        {[](auto& c) { c.auto_flush_interval = {0, 0}; },
         "Configuration error in field 'auto_flush_interval': Auto flush interval must be greater than 0 (Provided: '0ns')"},
        {[](auto& c) { c.auto_flush_interval = {0, 999000}; },
         "Configuration error in field 'auto_flush_interval': Auto flush interval must be greater than 0 (Provided: '999\u00b5s')"},
        {[](auto& c) { c.auto_flush_interval = {0, 1500}; },
         "Configuration error in field 'auto_flush_interval': Auto flush interval must be greater than 0 (Provided: '1.5\u00b5s')"},
        {[](auto& c) { c.auto_flush_interval = {0, 1000000}; }, ""},
        {[](auto& c) { c.delimiter = ""; }, "Configuration error in field 'delimiter': CSV delimiter cannot be empty (Provided: '')"},
        {[](auto& c) { c.delimiter = ""; c.format = LogFormat::FixedWidth; }, ""},
        {[](auto& c) { c.delimiter = ""; c.format = LogFormat::Json; }, ""},
        {[](auto& c) { c.filename = "../escape"; },
         "Configuration error in field 'filename': File name must not contain a path (Provided: '../escape')"},
        {[](auto& c) { c.filename = "/etc/passwd"; },
         "Configuration error in field 'filename': File name must not contain a path (Provided: '/etc/passwd')"},
        {[](auto& c) { c.filename = "sub/log"; },
         "Configuration error in field 'filename': File name must not contain a path (Provided: 'sub/log')"},
        {[](auto& c) { c.filename = ".."; },
         "Configuration error in field 'filename': File name must not contain a path (Provided: '..')"},
        {[](auto& c) { c.filename = "run..2"; }, ""},
    };
    for (const auto& row : rows) {
        auto config = sample_config(dir.str());
        row.change(config);
        EXPECT_EQ(error_of([&] { LoggingService::validate_config(config); }), row.error);
    }

    LoggingService service(clock.clock());
    auto bad = sample_config(dir.str());
    bad.filename = "../escape";
    EXPECT_NE(error_of([&] { service.create_logger("a", bad); }), "");
    EXPECT_NE(error_of([&] { service.update_logger_config("a", bad); }), "");
    EXPECT_TRUE(service.logger_ids().empty());
}

TEST_F(LoggingServiceTest, CreateMakesTheLogFolderItself) {
    LoggingService service(clock.clock());
    auto config = sample_config((dir / "new/logs").string());
    service.create_logger("a", config);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "new/logs"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "new/logs"));  // no file before the first value
    service.create_logger("b", sample_config("."));

    write_file(dir / "plain", "x");
    const std::string text = "Not a directory (os error 20)";
    EXPECT_EQ(error_of([&] { service.create_logger("c", sample_config((dir / "plain/logs").string())); }),
              "System error in LoggingService: Failed to create log directory: " + text + " (Source: " + text + ")");
    auto ids = service.logger_ids();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
}

// An unchanged update, a removal and creation, a restart of the program: each
// opening goes on under the one header the file has.
TEST_F(LoggingServiceTest, ReopeningsAddNoHeaderRow) {
    for (auto format : {LogFormat::Csv, LogFormat::Json}) {
        ScratchDir folder;
        const auto config = sample_config(folder.str(), format);
        for (int program = 0; program < 2; ++program) {
            LoggingService service(clock.clock());
            service.create_logger("a", config);
            service.assign_job_to_logger("job1", "a");
            log(service);
            service.update_logger_config("a", config);
            log(service);
            service.remove_logger("a");
            service.create_logger("a", config);
            service.assign_job_to_logger("job1", "a");
            log(service);
            service.close_all();
        }
        if (format == LogFormat::Json) {
            EXPECT_EQ(json::Json::parse(read_file(folder / "log.json")).size(), 6u);
        } else {
            const auto text = read_file(folder / "log.csv");
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
            EXPECT_EQ(text.find("Job_ID", 1), std::string::npos) << text;
        }
    }
}

// A logger moved to a new folder, or whose folder was removed, makes it; one
// that cannot be made is the update's answer, or the row's (and counted).
TEST_F(LoggingServiceTest, ALoggerMakesItsFolderWhenUpdatedAndWhenItWasRemoved) {
    LoggingService service(clock.clock());
    service.create_logger("a", sample_config(dir.str()));
    service.assign_job_to_logger("job1", "a");
    service.update_logger_config("a", sample_config((dir / "moved/logs").string()));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "moved/logs"));
    log(service, "job1", 1);

    write_file(dir / "plain", "x");
    const std::string text = "Not a directory (os error 20)";
    EXPECT_EQ(error_of([&] { service.update_logger_config("a", sample_config((dir / "plain/logs").string())); }),
              "System error in LoggingService: Failed to create log directory: " + text + " (Source: " + text + ")");
    log(service, "job1", 2);  // still in the folder it had
    service.flush_all();
    const auto rows = read_file(dir / "moved/logs/log.csv");
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 3);  // the header and both rows

    std::filesystem::remove_all(dir / "moved");
    log(service, "job1", 3);
    EXPECT_TRUE(std::filesystem::exists(dir / "moved/logs/log.csv"));

    // The folder's place taken by a file: every row answers why, and counts.
    std::filesystem::remove_all(dir / "moved");
    write_file(dir / "moved", "x");
    const std::string refusal = "System error in CsvLogger: Failed to create log directory " +
                                quoted_path(dir / "moved/logs") + ": " + text + " (Source: " + text + ")";
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(error_of([&] { log(service, "job1", 4); }), refusal);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(service.logging_stats().front().error_count, 5u);
}

// Rows of two loggers appending to one file would interleave: the second is refused.
TEST_F(LoggingServiceTest, TwoLiveLoggersNeverShareOneFile) {
    LoggingService service(clock.clock());
    auto logs = dir / "logs";
    service.create_logger("a", sample_config(logs.string()));
    const std::string refusal = "Configuration error in field 'filename': Log file " + quoted_path(logs / "log.csv") +
                                " is already written by logger 'a' (Provided: 'log')";
    auto with = [&](const std::function<void(EnhancedLoggingConfig&)>& change) {
        auto config = sample_config(logs.string());
        change(config);
        return config;
    };
    struct Row { const char* what; EnhancedLoggingConfig config; bool refused; };
    const Row rows[] = {
        {"the same settings", with([](auto&) {}), true},
        {"another spelling of the folder", with([&](auto& c) { c.base_file_path = logs.string() + "/./"; }), true},
        {"tab rows into the same .csv", with([](auto& c) { c.format = LogFormat::TabDelimited; }), true},
        {"another file name", with([](auto& c) { c.filename = "other"; }), false},
        {"a JSON file beside it", with([](auto& c) { c.format = LogFormat::Json; }), false},
        {"timed names", with([](auto& c) { c.rotation = RotationPolicy::size_based(100); }), false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(error_of([&] { service.create_logger("b", row.config); }), row.refused ? refusal : "") << row.what;
        service.remove_logger("b");
        service.create_logger("c", with([](auto& c) { c.filename = "c"; }));
        EXPECT_EQ(error_of([&] { service.update_logger_config("c", row.config); }), row.refused ? refusal : "") << row.what;
        service.remove_logger("c");
    }
    EXPECT_EQ(service.logger_ids(), std::vector<std::string>{"a"});

    // A logger keeps its own file when updated; once it has moved elsewhere
    // (after writing the file), or is gone, another may take the file.
    EXPECT_EQ(error_of([&] { service.update_logger_config("a", sample_config(logs.string())); }), "");
    service.assign_job_to_logger("job1", "a");
    log(service);
    service.update_logger_config("a", sample_config((dir / "elsewhere").string()));
    EXPECT_EQ(error_of([&] { service.create_logger("b", sample_config(logs.string())); }), "");
    service.remove_logger("b");
    service.update_logger_config("a", sample_config(logs.string()));
    service.remove_logger("a");
    EXPECT_EQ(error_of([&] { service.create_logger("b", sample_config(logs.string())); }), "");
}

// A logger whose file holds other columns moves on to the next name no other
// live logger writes: not the file another logger chose (opened yet or not),
// nor the one another moved onto; and no logger is given a file another moved onto.
TEST_F(LoggingServiceTest, AMoveToTheNextNameSkipsTheFilesOfOtherLoggers) {
    auto named = [](const ScratchDir& folder, const char* filename, RotationPolicy rotation = RotationPolicy::none()) {
        auto config = sample_config(folder.str());
        config.filename = filename;
        config.rotation = rotation;
        return config;
    };
    auto csv_of = [](std::initializer_list<const char*> jobs) {
        std::string text;
        append_csv_header(text, sample_config(""));
        for (const char* job : jobs) append_csv_row(text, LogEntry::from_register(sample_params(job), sample_value()), sample_config(""));
        return text;
    };
    for (bool other_opened_first : {false, true}) {
        ScratchDir folder;
        write_file(folder / "f.csv", "Date,Value\n");
        LoggingService service(clock.clock());
        service.create_logger("f", named(folder, "f"));
        service.create_logger("g", named(folder, "f_1"));
        service.assign_job_to_logger("job1", "f");
        service.assign_job_to_logger("job2", "g");
        if (other_opened_first) log(service, "job2");
        log(service, "job1");
        log(service, "job2");
        service.close_all();
        SCOPED_TRACE(other_opened_first ? "f_1.csv opened first" : "f.csv opened first");
        EXPECT_EQ(read_file(folder / "f.csv"), "Date,Value\n");
        EXPECT_EQ(read_file(folder / "f_1.csv"), other_opened_first ? csv_of({"job2", "job2"}) : csv_of({"job2"}));
        EXPECT_EQ(read_file(folder / "f_2.csv"), csv_of({"job1"}));
    }

    // A timed name that another logger chose is skipped the same way.
    ScratchDir folder;
    LoggingService service(clock.clock());
    service.create_logger("t", named(folder, "f", RotationPolicy::session_based()));
    service.create_logger("h", named(folder, "f_20231115_034320"));
    service.assign_job_to_logger("job1", "t");
    log(service);
    const auto stats = service.logging_stats();
    const auto timed = std::ranges::find(stats, std::string("t"), &LoggingStats::logger_id);
    ASSERT_NE(timed, stats.end());
    EXPECT_EQ(timed->current_file_path, (folder / "f_20231115_034320_1.csv").string());

    // The other way round: the file a logger moved onto is refused as a chosen name.
    write_file(folder / "f.csv", "Date,Value\n");
    service.create_logger("f", named(folder, "f"));
    service.assign_job_to_logger("job2", "f");
    log(service, "job2");
    const std::string refusal = "Configuration error in field 'filename': Log file " + quoted_path(folder / "f_1.csv") +
                                " is already written by logger 'f' (Provided: 'f_1')";
    EXPECT_EQ(error_of([&] { service.create_logger("g", named(folder, "f_1")); }), refusal);
    service.create_logger("c", named(folder, "c"));
    EXPECT_EQ(error_of([&] { service.update_logger_config("c", named(folder, "f_1")); }), refusal);
    EXPECT_EQ(error_of([&] { service.update_logger_config("f", named(folder, "f")); }), "");  // its own file
}

TEST_F(LoggingServiceTest, DisabledSettingsStoreNothingAndUpdateRemoves) {
    auto service = scripted_service();
    service.create_logger("a", sample_config(dir.str()));
    service.assign_job_to_logger("job1", "a");
    auto off = sample_config("");  // not validated when disabled
    off.enabled = false;
    service.create_logger("a", off);
    service.create_logger("b", off);
    EXPECT_EQ(service.logger_ids(), std::vector<std::string>{"a"});
    log(service);
    EXPECT_EQ(script->written, 1);

    service.update_logger_config("a", off);
    EXPECT_TRUE(service.logger_ids().empty());
    EXPECT_EQ(script->closed, 1);
    log(service);  // the assignment went with the logger
    EXPECT_EQ(script->written, 1);
    EXPECT_EQ(error_of([&] { service.assign_job_to_logger("job1", "b"); }),
              "Configuration error in field 'logger_id': Logger 'b' does not exist (Provided: 'b')");
}

TEST_F(LoggingServiceTest, RecreatingALoggerClosesTheOldOneAndKeepsItsJobs) {
    LoggingService service(clock.clock());
    auto config = sample_config(dir.str(), LogFormat::Json);
    service.create_logger("a", config);
    service.assign_job_to_logger("job1", "a");
    log(service, "job1", 1);
    service.create_logger("a", config);
    log(service, "job1", 2);
    service.update_logger_config("a", config);
    log(service, "job1", 3);
    service.remove_logger("a");

    auto entries = json::Json::parse(read_file(dir / "log.json"));
    ASSERT_EQ(entries.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(entries[i]["register_address"], i + 1);
}

TEST_F(LoggingServiceTest, FailedWritesAreRecoveredThreeTimes) {
    auto service = scripted_service();
    service.create_logger("a", sample_config(dir.str()));
    service.assign_job_to_logger("job1", "a");

    // Every first try and every retry fails: three rebuilds, then the error alone.
    script->failing_writes = 7;
    ::testing::internal::CaptureStderr();
    for (int call = 0; call < 4; ++call)
        EXPECT_EQ(error_of([&] { log(service); }), "System error in CsvLogger: Failed to write entry: disk full (Source: disk full)");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Attempting to recover logger 'a' (attempt 1)\n"
              "Attempting to recover logger 'a' (attempt 2)\n"
              "Attempting to recover logger 'a' (attempt 3)\n");
    EXPECT_EQ(script->made, 4);
    EXPECT_EQ(service.logging_stats().front().error_count, 4u);

    log(service);
    EXPECT_EQ(service.logging_stats().front().error_count, 0u);

    // A retry that works answers success and leaves the count raised.
    script->failing_writes = 1;
    ::testing::internal::CaptureStderr();
    log(service);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Attempting to recover logger 'a' (attempt 1)\n");
    EXPECT_EQ(script->written, 2);
    EXPECT_EQ(service.logging_stats().front().error_count, 1u);

    // New settings keep the count; a logger created anew starts it afresh.
    service.update_logger_config("a", sample_config(dir.str()));
    EXPECT_EQ(service.logging_stats().front().error_count, 1u);
    service.create_logger("a", sample_config(dir.str()));
    EXPECT_EQ(service.logging_stats().front().error_count, 0u);
}

// A removal whose close fails (a full disk) answers the failure, and the
// logger stays, listed and holding its rows and jobs, so that a later flush
// or removal writes them.
TEST_F(LoggingServiceTest, ARemovalThatFailsKeepsTheLoggerAndItsRows) {
    auto service = scripted_service();
    log(service, "unassigned");  // no logger: nothing to do
    service.create_logger("a", sample_config(dir.str()));
    service.assign_job_to_logger("job1", "a");
    script->failing_close = true;
    EXPECT_EQ(error_of([&] { service.remove_logger("a"); }),
              "System error in CsvLogger: Failed to flush: disk full (Source: disk full)");
    EXPECT_EQ(service.logger_ids(), std::vector<std::string>{"a"});
    log(service);
    EXPECT_EQ(script->written, 1);

    script->failing_close = false;
    service.remove_logger("a");
    EXPECT_TRUE(service.logger_ids().empty());
    log(service);  // its jobs went with it
    service.remove_logger("never-created");
    EXPECT_EQ(script->written, 1);
    EXPECT_EQ(script->made, 1);
}

TEST_F(LoggingServiceTest, ALoggerThatCannotCloseIsNeitherReplacedNorRebuilt) {
    // Its close fails while it still holds rows it could not write (a full
    // disk): replacing or rebuilding it would drop them unseen.
    auto service = scripted_service();
    service.create_logger("a", sample_config(dir.str()));
    service.assign_job_to_logger("job1", "a");
    script->failing_close = true;
    const std::string close_failure = "System error in CsvLogger: Failed to flush: disk full (Source: disk full)";
    EXPECT_EQ(error_of([&] { service.update_logger_config("a", sample_config(dir.str())); }), close_failure);
    EXPECT_EQ(error_of([&] { service.create_logger("a", sample_config(dir.str())); }), close_failure);
    script->failing_writes = 1;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(error_of([&] { log(service); }), "System error in CsvLogger: Failed to write entry: disk full (Source: disk full)");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(script->made, 1);

    // Once it closes again, all three go on as before.
    script->failing_close = false;
    service.update_logger_config("a", sample_config(dir.str()));
    EXPECT_EQ(script->made, 2);
    log(service);
    EXPECT_EQ(script->written, 1);
}

TEST_F(LoggingServiceTest, AllLoggersAreFlushedOnceTheIntervalHasPassed) {
    auto service = scripted_service();
    create_pair(service, {1, 500000000}, {1, 500000000});
    service.assign_job_to_logger("job1", "a");

    clock.advance(std::chrono::milliseconds(1499));
    log(service);
    EXPECT_EQ(script->flushed, 0);
    clock.advance(std::chrono::milliseconds(1));
    log(service);
    EXPECT_EQ(script->flushed, 2);
    log(service);
    EXPECT_EQ(script->flushed, 2);

    // A failing flush fails the call although its value was written, and is tried again next time.
    clock.advance(std::chrono::seconds(2));
    script->failing_flush = true;
    auto failure = error_of([&] { log(service); });
    EXPECT_TRUE(failure.starts_with("System error in LoggingService: Flush errors: Logger '")) << failure;
    EXPECT_NE(failure.find("'a': System error in CsvLogger: Failed to flush: disk full (Source: disk full)"), std::string::npos);
    EXPECT_NE(failure.find("; Logger '"), std::string::npos);
    EXPECT_EQ(script->written, 4);
    script->failing_flush = false;
    log(service);
    EXPECT_EQ(script->flushed, 4);
}

// A logger whose file is a named pipe answers each value with the refusal
// (and counts it) instead of filling the pipe and blocking; the others go on.
TEST_F(LoggingServiceTest, ALoggerOnANamedPipeFailsAloneWithoutBlocking) {
    LoggingService service(clock.clock());
    ScratchDir piped;
    ASSERT_EQ(::mkfifo((piped / "log.csv").c_str(), 0666), 0);
    service.create_logger("pipe", sample_config(piped.str()));
    service.create_logger("file", sample_config(dir.str()));
    service.assign_job_to_logger("job1", "pipe");
    service.assign_job_to_logger("job2", "file");
    const std::string refusal = "System error in CsvLogger: Failed to open log file: " + quoted_path(piped / "log.csv") +
                                " is not a regular file (Source: not a regular file)";
    const std::string row(200, 'x');
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 400; ++i) {  // far more than the pipe holds
        EXPECT_EQ(error_of([&] { service.log_register_data("job1", sample_value(1, row), sample_params("job1")); }), refusal);
        service.log_register_data("job2", sample_value(2), sample_params("job2"));
    }
    ::testing::internal::GetCapturedStderr();
    for (const auto& stats : service.logging_stats())
        EXPECT_EQ(stats.error_count, stats.logger_id == "pipe" ? 400u : 0u) << stats.logger_id;
    service.close_all();
    const auto text = read_file(dir / "log.csv");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 401);
}

// What the flush timer asks: rows are due the shortest interval after the first
// of them was taken, with no further row needed; none wait after a flush.
TEST_F(LoggingServiceTest, RowsAreDueTheShortestIntervalAfterTheFirstWasTaken) {
    auto service = scripted_service();
    create_pair(service, {5, 0}, {1, 0});
    service.assign_job_to_logger("job1", "a");
    int wakes = 0;
    service.on_deadline_change([&] { ++wakes; });
    using std::chrono::milliseconds;

    EXPECT_FALSE(service.flush_deadline());
    auto first = clock.steady_now();
    log(service);
    clock.advance(milliseconds(400));
    log(service);
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(service.flush_deadline(), first + milliseconds(1000));
    service.flush_if_overdue();
    EXPECT_EQ(script->flushed, 0);
    clock.advance(milliseconds(600));
    service.flush_if_overdue();
    EXPECT_EQ(script->flushed, 2);
    EXPECT_FALSE(service.flush_deadline());

    // A flush that fails is tried again one interval later.
    log(service);
    clock.advance(milliseconds(1000));
    script->failing_flush = true;
    service.flush_if_overdue();
    EXPECT_EQ(service.flush_deadline(), clock.steady_now() + milliseconds(1000));
    EXPECT_EQ(wakes, 2);

    // The wall clock set back an hour moves no deadline.
    script->failing_flush = false;
    clock.set(at(kT0 - 3600));
    clock.advance(milliseconds(1000));
    service.flush_if_overdue();
    EXPECT_EQ(script->flushed, 4);

    // A shorter interval while rows wait, from a new logger or new settings,
    // brings the deadline forward and wakes the timer.
    first = clock.steady_now();
    log(service);
    auto config = sample_config(dir.str());
    config.filename = "c";
    config.auto_flush_interval = {0, 100000000};
    service.create_logger("c", config);
    EXPECT_EQ(wakes, 4);
    EXPECT_EQ(service.flush_deadline(), first + milliseconds(100));
    config.filename = "log";
    config.auto_flush_interval = {0, 50000000};
    service.update_logger_config("a", config);
    EXPECT_EQ(wakes, 5);
    EXPECT_EQ(service.flush_deadline(), first + milliseconds(50));
}

// The timer of the running program, on the real clocks.
TEST_F(LoggingServiceTest, TheFlushTimerWritesRowsOutWithoutAFurtherRow) {
    auto service = shared_service(dir, {0, 200000000});
    LogFlushTimer timer(service);
    for (std::size_t round = 0; round < 2; ++round) {
        for (int i = 0; i < 10; ++i) log(*service);
        ASSERT_EQ(wait_for_lines(dir / "log.csv", 1 + 10 * (round + 1)), 1 + 10 * (round + 1));
    }
}

// Rows wait under a long interval when a shorter one comes (a new logger, or
// new settings of the one holding them): the timer follows the shorter one.
TEST_F(LoggingServiceTest, TheFlushTimerFollowsAShorterIntervalThatComesLater) {
    struct Case {
        const char* name;
        std::function<void(LoggingService&, EnhancedLoggingConfig)> shorten;
    };
    const Case cases[] = {
        {"a new logger", [](LoggingService& s, EnhancedLoggingConfig c) {
             c.filename = "fast";
             s.create_logger("fast", std::move(c));
         }},
        {"new settings", [](LoggingService& s, EnhancedLoggingConfig c) { s.update_logger_config("a", std::move(c)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir folder;
        // A wall clock standing still: the check at each row never flushes, only the timer does.
        auto service = shared_service(folder, {3600, 0}, clock.clock());
        LogFlushTimer timer(service);
        log(*service);
        // Time for the timer to go to sleep on the hour, as it has in the program.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto config = sample_config(folder.str());
        config.auto_flush_interval = {0, 100000000};
        service->write([&](LoggingService& s) { c.shorten(s, config); });
        log(*service);
        EXPECT_EQ(wait_for_lines(folder / "log.csv", 3), 3u);
    }
}

// The timer keeps time on the steady clock: the wall clock set back an hour
// while a row waits holds the row back no longer than the interval.
TEST_F(LoggingServiceTest, TheFlushTimerKeepsTimeWhenTheWallClockIsSetBack) {
    auto set_back = std::make_shared<std::atomic<bool>>(false);
    auto service = shared_service(dir, {0, 100000000}, [set_back] {
        return wall_clock_now() - (*set_back ? std::chrono::hours(1) : std::chrono::hours(0));
    });
    LogFlushTimer timer(service);
    log(*service);
    *set_back = true;
    EXPECT_EQ(wait_for_lines(dir / "log.csv", 2), 2u);
}

// An interval longer than the clock can count (its deadline would overflow
// into the past) is as good as forever: the timer sleeps, its rows wait.
TEST_F(LoggingServiceTest, AnIntervalBeyondTheClocksRangeLetsTheTimerSleep) {
    for (auto interval : {json::Duration{9223372000, 0}, json::Duration{UINT64_MAX, 999999999}}) {
        SCOPED_TRACE(interval.secs);
        ScratchDir folder;
        auto reads = std::make_shared<std::atomic<int>>(0);
        auto service = shared_service(
            folder, interval, [reads] { return ++*reads, wall_clock_now(); },
            [reads] { return ++*reads, std::chrono::steady_clock::now(); });
        log(*service);
        *reads = 0;
        {
            LogFlushTimer timer(service);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        EXPECT_LT(*reads, 20) << "the timer kept waking";
        EXPECT_EQ(lines_of(folder / "log.csv"), 0u);
    }
}

// Closed for good as the program ends: a row that comes later is refused, so
// it neither opens a file again (a JSON log would lose its closing bracket)
// nor waits in a buffer that nothing writes out; new settings do not undo it.
TEST_F(LoggingServiceTest, AfterTheFinalCloseEveryRowIsRefusedAndTheFilesStayWhole) {
    LoggingService service(clock.clock());
    service.create_logger("json", sample_config(dir.str(), LogFormat::Json));
    service.assign_job_to_logger("job1", "json");
    for (int i = 0; i < 3; ++i) log(service);
    service.close_all();

    const auto refusal = [](const std::string& id) {
        return "System error in LoggingService: Logger '" + id + "' is closed: the program is closing";
    };
    EXPECT_EQ(error_of([&] { log(service); }), refusal("json"));
    service.update_logger_config("json", sample_config(dir.str(), LogFormat::Json));
    EXPECT_EQ(error_of([&] { log(service); }), refusal("json"));
    service.create_logger("csv", sample_config(dir.str()));
    service.assign_job_to_logger("job2", "csv");
    EXPECT_EQ(error_of([&] { log(service, "job2"); }), refusal("csv"));
    EXPECT_EQ(error_of([&] { log(service, "unassigned"); }), "");  // no logger's row: nothing to refuse
    service.flush_all();
    service.close_all();  // a second stop (a signal, then close_app)

    json::Json entries;
    ASSERT_NO_THROW(entries = json::Json::parse(read_file(dir / "log.json")));
    EXPECT_EQ(entries.size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(dir / "log.csv"));
}

// A row taken while a flush runs may have missed it: it stays due, from the flush's start.
TEST_F(LoggingServiceTest, ARowTakenWhileAFlushRunsStaysDue) {
    auto service = scripted_service();
    create_pair(service, {1, 0}, {1, 0});
    service.assign_job_to_logger("job1", "a");
    service.assign_job_to_logger("job2", "b");
    log(service);
    clock.set(at(kT0 - 3600));  // the rows' own flush checks find nothing due: the timer's flush alone runs
    clock.advance(std::chrono::seconds(1));
    script->while_flushing = [&](const std::string& filename) {
        if (filename != "log") return;
        clock.advance(std::chrono::milliseconds(500));  // the row comes late in the flush
        log(service, "job2");
    };
    const auto flush_start = clock.steady_now();
    service.flush_if_overdue();
    EXPECT_EQ(script->flushed, 2);
    EXPECT_EQ(service.flush_deadline(), flush_start + std::chrono::seconds(1));
}

// A row's due flush passes a logger at its file work over, so the row never
// waits for it; the rows that logger took before stay due, for the timer.
TEST_F(LoggingServiceTest, ALoggerADueFlushPassedOverKeepsItsRowsDue) {
    auto gate = std::make_shared<WorkGate>();
    auto service = service_with_a_slow_writer(gate, "busy", 1);
    auto config = sample_config(dir.str());
    config.auto_flush_interval = {1, 0};
    service.create_logger("other", config);
    config.filename = "busy";
    service.create_logger("busy", config);
    service.assign_job_to_logger("job1", "busy");
    service.assign_job_to_logger("job2", "other");

    const auto first = clock.steady_now();
    log(service, "job1");  // waits in the busy logger's buffer
    auto held = std::async(std::launch::async, [&] { log(service, "job1"); });
    ASSERT_TRUE(gate->wait_entered());
    clock.advance(std::chrono::seconds(2));
    auto due = std::async(std::launch::async, [&] { log(service, "job2"); });
    const bool answered = due.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    const auto deadline = service.flush_deadline();
    gate->release();
    held.get();
    ASSERT_TRUE(answered) << "the row's flush waited for the busy logger";
    EXPECT_EQ(lines_of(dir / "log.csv"), 2u);  // the flush ran: the other logger's header and row
    EXPECT_EQ(deadline, first + std::chrono::seconds(1));
}

namespace {

// Takes a thread that waits on a lock out of the lock's queue: a signal's
// handler holds it until unparked, so that another thread takes the lock first.
int parked_ends[2] = {-1, -1}, unpark_ends[2] = {-1, -1};

void hold_parked(int) {
    char byte = 0;
    (void)!::write(parked_ends[1], &byte, 1);
    (void)!::read(unpark_ends[0], &byte, 1);
}

class Parking {
public:
    Parking() {
        ok_ = ::pipe(parked_ends) == 0 && ::pipe(unpark_ends) == 0;
        struct sigaction action {};
        action.sa_handler = hold_parked;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGUSR1, &action, &old_);
    }
    ~Parking() {
        unpark();
        ::sigaction(SIGUSR1, &old_, nullptr);
        for (int fd : {parked_ends[0], parked_ends[1], unpark_ends[0], unpark_ends[1]}) ::close(fd);
    }
    // Whether the thread, found waiting on a lock, was parked.
    bool park(const std::atomic<pid_t>& tid) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(tid && waits_on_a_lock(tid)) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!ok_ || !tid || !waits_on_a_lock(tid)) return false;
        if (::syscall(SYS_tgkill, ::getpid(), tid.load(), SIGUSR1) != 0) return false;
        pollfd parked{parked_ends[0], POLLIN, 0};
        char byte;
        return ::poll(&parked, 1, 10000) == 1 && ::read(parked_ends[0], &byte, 1) == 1;
    }
    void unpark() {
        if (std::exchange(unparked_, true)) return;
        const char byte = 0;
        (void)!::write(unpark_ends[1], &byte, 1);
    }

private:
    static bool waits_on_a_lock(pid_t tid) {
        std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
        long number = -1;
        return (in >> number) && number == SYS_futex;
    }
    bool ok_ = false, unparked_ = false;
    struct sigaction old_ {};
};

}  // namespace

// A row that waits on its logger's file work while the final close runs, and
// finds the logger closed once it gets its turn, is refused: written, it would
// open the file again and nothing would close it (a JSON log would stay
// without its closing bracket).
TEST_F(LoggingServiceTest, ARowThatWaitedOnItsLoggerThroughTheFinalCloseIsRefused) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "the thread sanitizer holds a signal back while its thread waits on a lock";
#endif
    auto gate = std::make_shared<WorkGate>();
    auto service = service_with_a_slow_writer(gate, "log");
    service.create_logger("json", sample_config(dir.str(), LogFormat::Json));
    service.assign_job_to_logger("job1", "json");
    auto opening = std::async(std::launch::async, [&] { return error_of([&] { log(service, "job1", 1); }); });
    ASSERT_TRUE(gate->wait_entered());
    std::atomic<pid_t> waiting_tid{0};
    auto waiting = std::async(std::launch::async, [&] {
        waiting_tid = ::gettid();
        return error_of([&] { log(service, "job1", 2); });
    });
    Parking parking;
    const bool parked = parking.park(waiting_tid);  // past the check of the close, on the logger's lock
    if (!parked) parking.unpark();  // a signal that arrives late passes at once
    gate->release();
    const std::string opened = opening.get();
    service.close_all();  // takes the logger before the parked row
    parking.unpark();
    const std::string answer = waiting.get();
    ASSERT_TRUE(parked) << "the row never waited on its logger";
    EXPECT_EQ(opened, "");
    EXPECT_EQ(answer, "System error in LoggingService: Logger 'json' is closed: the program is closing");
    json::Json entries;
    ASSERT_NO_THROW(entries = json::Json::parse(read_file(dir / "log.json")));
    EXPECT_EQ(entries.size(), 1u);
}

// The stop closes the loggers that are free first, and only then waits for
// one at its file work (a slow opening), whichever place it has among them.
TEST_F(LoggingServiceTest, TheStopWritesEveryOtherLoggerBeforeItWaitsForABusyOne) {
    const std::string ids[] = {"a", "b", "c"};
    for (const auto& busy : ids) {
        SCOPED_TRACE("busy: " + busy);
        ScratchDir folder;
        auto gate = std::make_shared<WorkGate>();
        auto service = service_with_a_slow_writer(gate, busy);
        for (const auto& id : ids) {
            auto config = sample_config(folder.str());
            config.filename = id;
            service.create_logger(id, config);
            service.assign_job_to_logger("job_" + id, id);
            if (id != busy) log(service, "job_" + id);
        }
        auto held = std::async(std::launch::async, [&] { log(service, "job_" + busy); });
        ASSERT_TRUE(gate->wait_entered());
        auto stop = std::async(std::launch::async, [&] { service.close_all(); });
        bool others_written = true;
        for (const auto& id : ids)
            if (id != busy)
                others_written = wait_for_lines(folder / (id + ".csv"), 2, std::chrono::seconds(10)) == 2 && others_written;
        gate->release();
        held.get();
        stop.get();
        EXPECT_TRUE(others_written) << "the stop waited for the busy logger first";
        for (const auto& id : ids) EXPECT_EQ(lines_of(folder / (id + ".csv")), 2u) << id;
    }
}

TEST_F(LoggingServiceTest, StatsShowTheOpenFileAndItsSize) {
    LoggingService service(clock.clock());
    service.create_logger("a", sample_config(dir.str()));
    auto before = service.logging_stats();
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(json::dump_compact(json::write(before)),
              R"([{"logger_id":"a","entries_written":0,"last_write_time":null,"current_file_path":null,)"
              R"("file_size_bytes":null,"error_count":0,"last_rotation_time":null}])");
    service.assign_job_to_logger("job1", "a");
    log(service);
    service.flush_all();
    auto after = service.logging_stats().front();
    EXPECT_EQ(after.current_file_path, (dir / "log.csv").string());
    EXPECT_EQ(after.file_size_bytes, std::filesystem::file_size(dir / "log.csv"));
    EXPECT_GT(*after.file_size_bytes, 0u);
}

namespace {

// A path query held at a gate, and whether its writer was destroyed meanwhile.
struct PathGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false, asking = false, released = false, destroyed_while_asked = false;
};

// A writer whose first write may fail (so that a row rebuilds it) and whose
// path query waits at the gate once armed.
class GatedLogger : public DataLogger {
public:
    GatedLogger(std::shared_ptr<PathGate> gate, bool failing) : gate_(std::move(gate)), failing_(failing) {}
    ~GatedLogger() override {
        std::lock_guard lock(gate_->mutex);
        if (gate_->asking) gate_->destroyed_while_asked = true;
    }
    void write_entry(const LogEntry&) override {
        if (failing_) throw DrellisError::system("CsvLogger", "Failed to write entry: disk full", "disk full");
    }
    void flush() override {}
    void close() override {}
    bool check_rotation() override { return false; }
    std::optional<std::filesystem::path> current_file_path() const override {
        auto gate = gate_;  // what follows the wait touches no member
        std::unique_lock lock(gate->mutex);
        if (!std::exchange(gate->armed, false)) return std::nullopt;
        gate->asking = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->released; });
        gate->asking = false;
        return std::nullopt;
    }

private:
    std::shared_ptr<PathGate> gate_;
    bool failing_;
};

}  // namespace

// Stats ask a logger for its file without its lock, so as never to wait on its
// file work; a row rebuilding that logger meanwhile must leave it alive.
TEST_F(LoggingServiceTest, StatsKeepTheLoggerTheyAskAliveWhileARowRebuildsIt) {
    auto gate = std::make_shared<PathGate>();
    int made = 0;
    LoggingService service(
        clock.clock(), [&](EnhancedLoggingConfig) { return std::make_unique<GatedLogger>(gate, made++ == 0); },
        clock.steady_clock());
    service.create_logger("a", sample_config(dir.str()));
    service.assign_job_to_logger("job1", "a");
    gate->armed = true;
    std::thread stats([&] { service.logging_stats(); });
    bool asking;
    {
        std::unique_lock lock(gate->mutex);
        asking = gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate->asking; });
    }
    if (asking) log(service);  // the first writer fails and is replaced by a second that takes the row
    {
        std::lock_guard lock(gate->mutex);
        gate->released = true;
    }
    gate->changed.notify_all();
    stats.join();
    ASSERT_TRUE(asking);
    EXPECT_EQ(made, 2);
    EXPECT_FALSE(gate->destroyed_while_asked);
}

namespace {

void set_mtime(const std::filesystem::path& path, SystemTime t) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// What a CSV writer with these settings begins its file with: the header row and one row.
std::string csv_log(const std::function<void(EnhancedLoggingConfig&)>& change = [](EnhancedLoggingConfig&) {}) {
    auto config = sample_config("");
    change(config);
    std::string text;
    append_csv_header(text, config);
    append_csv_row(text, sample_entry(), config);
    return text;
}

}  // namespace

// A clean-up of a large folder must not hold the loggers' close back: it stops
// when the program is closing, and says so.
TEST_F(LoggingServiceTest, CleanupStopsWhenTheProgramIsClosing) {
    LoggingService service(clock.clock());
    auto logs = dir / "logs";
    service.create_logger("a", sample_config(logs.string()));
    write_file(logs / "log_20231101_120000.csv", csv_log());
    set_mtime(logs / "log_20231101_120000.csv", at(kT0 - 30 * 86400));
    std::stop_source closing;
    closing.request_stop();
    EXPECT_EQ(error_of([&] { service.cleanup_old_files(0, closing.get_token()); }),
              "System error in LoggingService: Clean-up stopped after deleting 0 old log files: the program is closing");
    EXPECT_TRUE(std::filesystem::exists(logs / "log_20231101_120000.csv"));
}

TEST_F(LoggingServiceTest, CleanupDeletesOnlyTheLoggersOwnOldFiles) {
    LoggingService service(clock.clock());
    EXPECT_TRUE(service.cleanup_old_files(0).empty());

    auto logs = dir / "logs";
    service.create_logger("a", sample_config(logs.string()));
    auto cutoff = at(kT0 - 2 * 86400);
    struct File { std::string name; SystemTime modified; bool deleted; };
    const File files[] = {
        {"logs/log.csv", cutoff - std::chrono::nanoseconds(1), true},
        {"logs/log_20231101_120000.csv", at(kT0 - 30 * 86400), true},
        {"logs/log_20231101_120000_2.csv", at(kT0 - 30 * 86400), true},  // a timed name that was taken
        {"logs/log_20231101_120000_x.csv", at(kT0 - 30 * 86400), false},
        {"logs/log_20231101_120000.csv.bak", at(kT0 - 30 * 86400), false},
        {"logs/log_3.csv", at(kT0 - 30 * 86400), true},  // the file of other columns
        {"logs/log_123456.csv", at(kT0 - 30 * 86400), false},
        {"logs/log.json", at(kT0 - 30 * 86400), false},  // not what this logger writes
        {"logs/log_notes.csv", at(kT0 - 30 * 86400), false},
        {"logs/log_20231114_120000.csv", cutoff, false},  // exactly at the cutoff
        {"logs/other.csv", at(kT0 - 30 * 86400), false},
        {"logsbook.csv", at(kT0 - 30 * 86400), false},  // the user's own file beside the log folder
        {"log.csv", at(kT0 - 30 * 86400), false},
    };
    for (const auto& f : files) {
        write_file(dir / f.name, csv_log());
        set_mtime(dir / f.name, f.modified);
    }
    std::filesystem::create_directory(logs / "log_20231102_120000.csv");
    set_mtime(logs / "log_20231102_120000.csv", at(kT0 - 30 * 86400));

    ::testing::internal::CaptureStderr();
    auto deleted = service.cleanup_old_files(2);
    auto line = ::testing::internal::GetCapturedStderr();
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, (std::vector<std::string>{(logs / "log.csv").string(), (logs / "log_20231101_120000.csv").string(),
                                                 (logs / "log_20231101_120000_2.csv").string(),
                                                 (logs / "log_3.csv").string()}));
    for (const auto& f : files) EXPECT_EQ(std::filesystem::exists(dir / f.name), !f.deleted) << f.name;
    EXPECT_EQ(line, "Failed to delete old log file " + quoted_path((logs / "log_20231102_120000.csv").string()) +
                        ": Is a directory (os error 21)\n");
    EXPECT_TRUE(service.cleanup_old_files(4294967295u).empty());

    auto unnamed = sample_config(logs.string());
    unnamed.filename = "";
    service.create_logger("a", unnamed);
    EXPECT_TRUE(service.cleanup_old_files(0).empty());
}

// A name of a logger's pattern is not enough: the file must also begin as a
// writer begins its files, under any of the settings the logger may have had,
// or be all a start of what this logger writes first, cut short by a crash.
// A user's file that only looks like a log by its name stays, however old; so
// does an empty one, which holds nothing that tells.
TEST_F(LoggingServiceTest, CleanupDeletesNoFileThatOnlyLooksLikeALog) {
    LoggingService service(clock.clock());
    auto logs = dir / "logs";
    service.create_logger("csv", sample_config(logs.string()));
    service.create_logger("json", sample_config(logs.string(), LogFormat::Json));
    auto notes = sample_config(logs.string());
    notes.filename = "notes";
    service.create_logger("notes", notes);
    auto tab = sample_config(logs.string(), LogFormat::TabDelimited);
    tab.filename = "tab";
    service.create_logger("tab", tab);
    std::string json_log = "[\n  ";
    append_json_entry(json_log, sample_entry());
    json_log += "\n]\n";
    struct File { const char* name; std::string content; bool deleted; };
    const File files[] = {
        {"log.csv", csv_log(), true},
        {"log_1.csv", csv_log([](auto& c) { c.delimiter = ";"; c.include_date = true; }), true},
        {"log_2.csv", csv_log([](auto& c) { c.delimiter = "\t"; }), true},
        {"log_3.csv", csv_log([](auto& c) { c.delimiter = "_"; }), true},  // names holding the delimiter are quoted
        {"log_4.csv", csv_log([](auto& c) { c.delimiter = ""; }), true},
        {"log_5.csv", "", false},  // empty: nothing tells whose it is, though a logger goes on in it
        {"log_2024.csv", "", false},
        {"log_8.json", "", false},
        {"log_20231101_120000.csv", csv_log([](auto& c) { c.include_timestamp = true; }), true},
        {"log.json", json_log, true},
        {"log_1.json", "[\n", true},
        {"log_2.json", json_log.substr(0, 13), true},  // the first entry cut short
        {"log_3.json", "[\n\n]\n", true},             // closed with its first entry refused
        {"log_4.json", "[\n\n", true},
        {"log_6.csv", "Job_ID,Connection_ID", true},  // the header cut short
        {"log_10.csv", "Job_ID,", true},              // its first column whole
        {"tab.csv", "Job_ID\tConnection_ID\tDev", true},
        {"log_11.csv", "J", false},                   // too little to tell a header
        {"log_12.csv", "Job_ID", false},
        {"tab_2.csv", "Job_ID", false},
        {"log_7.json", "[", false},
        {"tab_1.csv", "Job_ID,Connection_ID", false},  // not the header this logger writes
        {"log_9.csv", "Job_ID,Connection_ID\n1,2\n", false},
        {"log_2023.csv", "Date,Value\n2023-01-01,5\n", false},
        {"log_7.csv", "Job_ID,Connection_ID,Device_ID,Register_Type,Address,Modbus_Address,Raw_Value,Formatted_Value,Format,Quality\n", false},
        {"log_20231101_130000.csv", "x", false},
        {"notes.csv", "Date,Value\n", false},  // the user's file its logger never wrote into
        {"log_2023.json", "[{\"a\":1}]", false},
        {"log_20231101_120000.json", "[\n  {\n    \"timestamp\": 1\n  }\n]\n", false},
        {"log_5.json", "[\n{\n\"reading\": 5\n}\n]\n", false},
        {"log_6.json", "[\n\n]\n[\n", false},
    };
    const auto old = at(kT0 - 30 * 86400);
    for (const auto& f : files) {
        write_file(logs / f.name, f.content);
        set_mtime(logs / f.name, old);
    }
    write_file(dir / "kept.csv", csv_log());
    std::filesystem::create_symlink(dir / "kept.csv", logs / "log_8.csv");  // a link is no logger's file
    set_mtime(logs / "log_8.csv", old);

    auto deleted = service.cleanup_old_files(1);
    std::sort(deleted.begin(), deleted.end());
    std::vector<std::string> expected;
    for (const auto& f : files)
        if (f.deleted) expected.push_back((logs / f.name).string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(deleted, expected);
    for (const auto& f : files) EXPECT_EQ(std::filesystem::exists(logs / f.name), !f.deleted) << f.name;
    EXPECT_TRUE(std::filesystem::is_symlink(logs / "log_8.csv"));
}

TEST_F(LoggingServiceTest, CleanupLeavesTheFilesLiveLoggersHaveOpen) {
    LoggingService service(clock.clock());
    auto logs = dir / "logs";
    auto config = sample_config(logs.string());
    config.buffer_size = 1;  // every row reaches the file at once
    service.create_logger("a", config);
    service.assign_job_to_logger("job1", "a");
    for (int i = 0; i < 7; ++i) log(service);
    set_mtime(logs / "log.csv", at(kT0 - 30 * 86400));
    write_file(logs / "log_20231101_120000.csv", csv_log());
    set_mtime(logs / "log_20231101_120000.csv", at(kT0 - 30 * 86400));

    EXPECT_EQ(service.cleanup_old_files(0), (std::vector<std::string>{(logs / "log_20231101_120000.csv").string()}));
    log(service);
    auto text = read_file(logs / "log.csv");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);  // the header and all eight rows
}

// Rows run alongside a clean-up: a logger that goes on in an old log after the
// clean-up listed the open files keeps it, and with it the row answered ok.
TEST_F(LoggingServiceTest, CleanupLeavesALogALoggerWentOnInMeanwhile) {
    std::function<void()> meanwhile;  // run at the clean-up's reading of the clock, after its list
    LoggingService service([&, now = clock.clock()] {
        if (auto run = std::exchange(meanwhile, nullptr)) run();
        return now();
    });
    auto logs = dir / "logs";
    auto config = sample_config(logs.string());
    service.create_logger("a", config);
    service.assign_job_to_logger("job1", "a");
    for (int i = 0; i < 3; ++i) log(service);
    service.update_logger_config("a", config);  // its file closed; the new writer opens it at its first row
    set_mtime(logs / "log.csv", at(kT0 - 30 * 86400));

    meanwhile = [&] { log(service); };
    EXPECT_EQ(service.cleanup_old_files(1), std::vector<std::string>{});
    service.flush_all();
    ASSERT_TRUE(std::filesystem::exists(logs / "log.csv"));
    EXPECT_EQ(lines_of(logs / "log.csv"), 5u);  // the header and all four rows
}

// The failure line shows invisible and combining characters of the path as escapes.
TEST_F(LoggingServiceTest, CleanupLineEscapesCombiningMarksInThePath) {
    LoggingService service(clock.clock());
    auto logs = dir / "cafe\xcc\x81";
    service.create_logger("a", sample_config(logs.string()));
    std::filesystem::create_directory(logs / "log.csv");
    set_mtime(logs / "log.csv", at(kT0 - 30 * 86400));

    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(service.cleanup_old_files(1).empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to delete old log file \"" + dir.str() + "/cafe\\u{301}/log.csv\": Is a directory (os error 21)\n");
}

TEST_F(LoggingServiceTest, QuotedPathEscapes) {
    EXPECT_EQ(quoted_path("/tmp/a b.csv"), "\"/tmp/a b.csv\"");
    EXPECT_EQ(quoted_path("q\"'\\\t\n\r\x01\x7f"), "\"q\\\"\\'\\\\\\t\\n\\r\\u{1}\\u{7f}\"");
    EXPECT_EQ(quoted_path("caf\xc3\xa9\xff"), "\"caf\xc3\xa9\\xFF\"");
    EXPECT_EQ(quoted_path("e\xcc\x81 \xe2\x80\x8b \xc0\x80"), "\"e\\u{301} \\u{200b} \\xC0\\x80\"");
}

TEST_F(LoggingServiceTest, ExportCopiesFilesOfTheSameExtension) {
    LoggingService service(clock.clock());
    write_file(dir / "a.csv", "a,b\n1,2\n");
    ::chmod((dir / "a.csv").c_str(), 0604);
    write_file(dir / "b.csv", "old content that is longer\n");
    write_file(dir / "notes", "n");
    const std::string conversion = "System error in LoggingService: Format conversion not yet implemented";
    const std::string missing = "No such file or directory (os error 2)";
    auto p = [&](const char* name) { return (dir / name).string(); };
    struct Row { std::string from, to; LogFormat format; std::string error; };
    const Row rows[] = {
        {p("a.csv"), p("b.json"), LogFormat::Csv, conversion},
        {p("a.csv"), p("A.CSV"), LogFormat::Csv, conversion},
        {p("a.csv"), p("plain"), LogFormat::Csv, conversion},
        {p("a.csv"), p("b.csv"), LogFormat::Json, ""},
        {p("notes"), p("copy"), LogFormat::Csv, ""},
        {p("a.csv"), p("absent/c.csv"), LogFormat::Csv,
         "System error in LoggingService: Failed to copy file: " + missing + " (Source: " + missing + ")"},
        {p("a.csv"), p("./a.csv"), LogFormat::Csv,
         "System error in LoggingService: Failed to copy file: source and target are the same file (Source: source and target are the same file)"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(error_of([&] { service.export_data(row.from, row.to, row.format, ExportFilter{}); }), row.error) << row.to;
    EXPECT_EQ(read_file(dir / "b.csv"), "a,b\n1,2\n");
    EXPECT_EQ(read_file(dir / "a.csv"), "a,b\n1,2\n");
    EXPECT_EQ(read_file(dir / "copy"), "n");
    EXPECT_EQ(std::filesystem::status(dir / "b.csv").permissions(), std::filesystem::status(dir / "a.csv").permissions());
    EXPECT_FALSE(std::filesystem::exists(dir / "b.json"));
}

// A copy from or to a named pipe or a device would block for good: refused,
// whether or not the pipe has another end.
TEST_F(LoggingServiceTest, ExportRefusesFilesThatAreNotRegular) {
    write_file(dir / "a.csv", "a,b\n");
    ASSERT_EQ(::mkfifo((dir / "pipe.csv").c_str(), 0666), 0);
    std::filesystem::create_symlink("/dev/null", dir / "null.csv");
    auto p = [&](const char* name) { return (dir / name).string(); };
    const std::string source = "the source path is neither a regular file nor a symlink to a regular file";
    auto target = [&](const char* name) { return "the target " + quoted_path(dir / name) + " is not a regular file"; };
    struct Row { std::string from, to, refusal; bool other_end; };
    const Row rows[] = {
        {p("a.csv"), p("pipe.csv"), target("pipe.csv"), true},
        {p("a.csv"), p("null.csv"), target("null.csv"), false},
        {p("pipe.csv"), p("b.csv"), source, true},
        {p("a.csv"), p("pipe.csv"), target("pipe.csv"), false},
        {p("pipe.csv"), p("b.csv"), source, false},
    };
    for (const auto& row : rows) {
        const int other_end = row.other_end ? ::open((dir / "pipe.csv").c_str(), O_RDWR | O_NONBLOCK) : -1;
        EXPECT_EQ(error_of([&] { LoggingService::export_data(row.from, row.to, LogFormat::Csv, std::nullopt); }),
                  "System error in LoggingService: Failed to copy file: " + row.refusal + " (Source: " + row.refusal + ")")
            << row.from << " -> " << row.to << (row.other_end ? " (other end open)" : "");
        if (other_end >= 0) {
            char buffer[16];
            EXPECT_EQ(::read(other_end, buffer, sizeof buffer), -1);  // nothing went into the pipe
            ::close(other_end);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "b.csv"));
}

namespace {

// What a log file holds after the full-disk run below, or what is wrong with it.
std::string full_disk_findings(LogFormat format) {
    ScratchDir dir;
    ManualClock clock;
    LoggingService service(clock.clock());
    auto config = sample_config(dir.str(), format);
    config.buffer_size = 4096;
    config.auto_flush_interval = json::Duration{1, 0};
    service.create_logger("a", config);
    service.assign_job_to_logger("job1", "a");

    std::vector<int> acknowledged;
    int next = 0;
    auto log_next = [&] {
        clock.advance(std::chrono::milliseconds(30));
        const int n = next++;
        try {
            service.log_register_data("job1", sample_value(100, "v" + std::to_string(n)), sample_params());
            acknowledged.push_back(n);
            return true;
        } catch (const DrellisError&) {
            return false;
        }
    };

    // A file-size limit stands in for a full disk: with SIGXFSZ ignored a
    // write past it fails with EFBIG, after writing what still fits.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit room = limit;
    limit.rlim_cur = 64 * 1024 + 37;  // mid-row
    ::setrlimit(RLIMIT_FSIZE, &limit);
    while (log_next() && next < 100000) {
    }
    if (next == 100000) return "the limit was never hit";
    // While the disk stays full, values are taken only as long as the buffer
    // has room; then every call fails.
    int refused_in_a_row = 0;
    for (int i = 0; i < 50; ++i) refused_in_a_row = log_next() ? 0 : refused_in_a_row + 1;
    ::setrlimit(RLIMIT_FSIZE, &room);  // the space is free again
    for (int i = 0; i < 200; ++i)
        if (!log_next()) return "a value was refused after the space came back";
    service.flush_all();
    service.close_all();

    std::string findings;
    if (refused_in_a_row < 10) findings += "values still acknowledged after 50 calls on a full disk; ";
    const std::string text = read_file(dir / (format == LogFormat::Json ? "log.json" : "log.csv"));
    std::map<std::string, int> seen;
    if (format == LogFormat::Json) {
        json::Json entries;
        try {
            entries = json::Json::parse(text);
        } catch (const std::exception& e) {
            return findings + "not one JSON array: " + e.what();
        }
        for (const auto& entry : entries) ++seen[entry["formatted_value"].get<std::string>()];
    } else {
        std::istringstream lines(text);
        std::string header, line;
        std::getline(lines, header);
        const auto columns = std::count(header.begin(), header.end(), ',');
        while (std::getline(lines, line)) {
            if (line == header || std::count(line.begin(), line.end(), ',') != columns)
                return findings + "a torn row or a second header: " + line;
            const auto start = line.find("\"v") + 1;
            ++seen[line.substr(start, line.find('"', start) - start)];
        }
    }
    for (int n : acknowledged)
        if (seen["v" + std::to_string(n)] != 1)
            findings += "v" + std::to_string(n) + " written " + std::to_string(seen["v" + std::to_string(n)]) + " times; ";
    return findings.empty() ? "sound, " + std::to_string(acknowledged.size()) + " values" : findings;
}

}  // namespace

namespace {

// What a removal on a full disk, then a second one once there is room, leave:
// printed for the parent, the child ends.
[[noreturn]] void remove_on_a_full_disk_then_again() {
    ScratchDir dir;
    LoggingService service;
    auto config = sample_config(dir.str());
    config.buffer_size = 65536;
    config.auto_flush_interval = json::Duration{3600, 0};
    service.create_logger("a", config);
    service.assign_job_to_logger("job1", "a");
    for (std::uint16_t address = 0; address < 50; ++address)
        service.log_register_data("job1", sample_value(address), sample_params());
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit room = limit;
    limit.rlim_cur = 100;  // mid-header
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::string failure = error_of([&] { service.remove_logger("a"); });
    const auto kept = service.logger_ids();
    const std::string on_full_disk = read_file(dir / "log.csv");
    ::setrlimit(RLIMIT_FSIZE, &room);
    const std::string second = error_of([&] { service.remove_logger("a"); });
    std::fprintf(stderr, "failure: %s\nkept: %zu\non the full disk: %zu bytes\nsecond: %s\nlines: %zu\nleft: %zu\n",
                 failure.c_str(), kept.size(), on_full_disk.size(), second.c_str(), lines_of(dir / "log.csv"),
                 service.logger_ids().size());
    std::fflush(stderr);
    std::_Exit(0);
}

}  // namespace

// On a full disk a removal fails with the system's reason and keeps the
// logger; once there is room, a second removal writes every row it answered ok.
TEST(LoggingFullDisk, ARemovalThatCannotWriteKeepsItsRowsForALaterOne) {
    EXPECT_EXIT(remove_on_a_full_disk_then_again(), ::testing::ExitedWithCode(0),
                "failure: System error in CsvLogger: Failed to flush: File too large \\(os error 27\\).*\n"
                "kept: 1\non the full disk: 0 bytes\nsecond: \nlines: 51\nleft: 0\n");
}

TEST(LoggingFullDisk, AcknowledgedValuesReachTheFileOnceSpaceReturnsAndNoRowIsTorn) {
    for (LogFormat format : {LogFormat::Csv, LogFormat::Json}) {
        SCOPED_TRACE(format == LogFormat::Json ? "json" : "csv");
        // In a child process of its own, so the limit never reaches another test.
        EXPECT_EXIT(
            {
                const std::string findings = full_disk_findings(format);
                std::fprintf(stderr, "%s\n", findings.c_str());
                std::fflush(stderr);
                std::_Exit(findings.starts_with("sound") ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "sound");
    }
}
