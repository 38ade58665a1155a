#include "app/commands.hpp"
#include "app/dispatcher.hpp"
#include "app/logging_commands.hpp"
#include "logging_service/logging_service.hpp"

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/fake_app_handle.hpp"
#include "support/log_files.hpp"
#include "support/testhost_process.hpp"

using namespace pellorin;
using namespace pellorin::app;
using namespace pellorin::testing;

namespace {

std::string config_json(const std::string& folder, const std::string& format = "Csv",
                        const std::string& flush_interval = R"({"secs":60,"nanos":0})") {
    return fmt::format(R"({{"enabled":true,"format":"{}","delimiter":",","include_timestamp":false,"include_date":false,)"
                       R"("include_time":false,"include_milliseconds":false,"rotation":"None","base_file_path":"{}",)"
                       R"("filename":"log","buffer_size":65536,"auto_flush_interval":{}}})",
                       format, folder, flush_interval);
}

std::string row_json(const std::string& job, int address) {
    return fmt::format(R"({{"job_id":"{}","connection_id":"c1","device_id":1,"register_type":"holding_registers",)"
                       R"("register_value":{{"address":{},"raw_value":42,"formatted_value":"42","format":"UInt16",)"
                       R"("timestamp":{{"secs_since_epoch":1700000000,"nanos_since_epoch":0}},"quality":"Good"}},)"
                       R"("scaling_applied":false}})",
                       job, address);
}

std::string request_json(const std::string& job, int address) { return R"({"request":)" + row_json(job, address) + "}"; }

// One update of `job` for `logger` as the page sends it, its rows at these
// addresses, each as the single row of row_json.
std::string update_json(const std::string& logger, const std::string& job, std::initializer_list<int> addresses) {
    std::string rows;
    for (int address : addresses) rows += fmt::format("{}[{},42]", rows.empty() ? "" : ",", address);
    return fmt::format(R"({{"logger":"{}","job_id":"{}","connection_id":"c1","device_id":1,"register_type":"holding_registers",)"
                       R"("timestamp":{{"secs_since_epoch":1700000000,"nanos_since_epoch":0}},"quality":"Good","rows":[{}]}})",
                       logger, job, rows);
}

// The argument of a batch of updates of `job` for `logger`, each the rows at these addresses.
std::string batch_json(const std::string& logger, const std::string& job,
                       std::initializer_list<std::initializer_list<int>> updates) {
    std::string items;
    for (const auto& addresses : updates) items += (items.empty() ? "" : ",") + update_json(logger, job, addresses);
    return R"({"updates":[)" + items + "]}";
}

// A writer that refuses the rows of one address, as a full disk would.
class RefusingWriter : public ForwardingWriter {
public:
    RefusingWriter(std::unique_ptr<DataLogger> real, std::uint16_t refused)
        : ForwardingWriter(std::move(real)), refused_(refused) {}
    void write_entry(const LogEntry& entry) override {
        if (entry.register_address == refused_) throw DrellisError::system("RefusingWriter", "No space left on device");
        ForwardingWriter::write_entry(entry);
    }

private:
    std::uint16_t refused_;
};

class LoggingCommandsTest : public ::testing::Test {
protected:
    LoggingCommandsTest() {
        state.app = app;
        state.logging_service = std::make_shared<RwLocked<LoggingService>>();
    }

    // The answer as compact JSON when it succeeded, else the error text.
    std::string call(const std::string& name, const std::string& args = "{}") {
        auto answer = run_handler(*table.find(name), name, Json::parse(args), state);
        return answer.ok ? answer.value.dump() : answer.value.get<std::string>();
    }

    ScratchDir dir;
    std::shared_ptr<FakeAppHandle> app = std::make_shared<FakeAppHandle>();
    AppState state;
    CommandTable table = build_command_table();
};

}  // namespace

TEST_F(LoggingCommandsTest, AnswersOfEachCommand) {
    auto folder = dir.str();
    auto disabled = config_json(folder);
    disabled.replace(disabled.find("true"), 4, "false");
    struct Row { std::string name, args, answer; };
    const Row rows[] = {
        {"list_data_loggers", "{}", "[]"},
        {"get_logging_stats", "{}", "[]"},
        {"flush_all_loggers", "{}", R"("All loggers flushed successfully")"},
        {"cleanup_old_log_files", R"({"retentionDays":0})", "[]"},
        {"create_data_logger", R"({"loggerId":"a","config":)" + config_json(folder) + "}", R"("Logger 'a' created successfully")"},
        {"create_data_logger", R"({"loggerId":"off","config":)" + disabled + "}", R"("Logger 'off' created successfully")"},
        {"assign_job_to_logger", R"({"jobId":"s1","loggerId":"off"})",
         "Configuration error in field 'logger_id': Logger 'off' does not exist (Provided: 'off')"},
        {"create_data_logger", R"({"loggerId":"off","config":)" + config_json("") + "}",
         "Configuration error in field 'base_file_path': File path cannot be empty (Provided: '')"},
        {"create_data_logger", R"({"loggerId":"x","config":{"enabled":true}})",
         "invalid args `config` for command `create_data_logger`: missing field `format`"},
        {"list_data_loggers", "{}", R"(["a"])"},
        {"assign_job_to_logger", R"({"jobId":"s1","loggerId":"a"})", R"("Job 's1' assigned to logger 'a'")"},
        {"assign_job_to_logger", R"({"jobId":"s1","loggerId":"nope"})",
         "Configuration error in field 'logger_id': Logger 'nope' does not exist (Provided: 'nope')"},
        {"log_register_data_command", request_json("s1", 7), R"("Data logged successfully")"},
        {"log_register_data_command", request_json("unassigned", 7), R"("Data logged successfully")"},
        {"unassign_job_from_logger", R"({"jobId":"never"})", R"("Job 'never' unassigned from logger")"},
        {"get_logging_stats", "{}",
         R"([{"logger_id":"a","entries_written":0,"last_write_time":null,"current_file_path":")" + (dir / "log.csv").string() +
             R"(","file_size_bytes":0,"error_count":0,"last_rotation_time":null}])"},
        {"flush_all_loggers", "{}", R"("All loggers flushed successfully")"},
        {"update_logger_config", R"({"loggerId":"a","config":)" + config_json(folder, "Json") + "}",
         R"("Logger 'a' configuration updated")"},
        {"log_register_data_command", request_json("s1", 8), R"("Data logged successfully")"},
        {"export_log_data",
         R"({"sourceFilePath":")" + (dir / "log.csv").string() + R"(","targetFilePath":")" + (dir / "copy.json").string() +
             R"(","targetFormat":"Csv","filterOptions":null})",
         "System error in LoggingService: Format conversion not yet implemented"},
        {"export_log_data",
         R"({"sourceFilePath":")" + (dir / "log.csv").string() + R"(","targetFilePath":")" + (dir / "copy.csv").string() +
             R"(","targetFormat":"Json","filterOptions":{"job_ids":["s1"],"start_time":{"secs_since_epoch":1,"nanos_since_epoch":0}}})",
         R"("Data exported successfully")"},
        {"export_log_data", R"({"sourceFilePath":"a.csv","targetFilePath":"b.csv","targetFormat":"csv"})",
         "invalid args `targetFormat` for command `export_log_data`: unknown variant `csv`, expected one of `Csv`, `TabDelimited`, `FixedWidth`, `Json`"},
        {"cleanup_old_log_files", R"({"retentionDays":-1})",
         "invalid args `retentionDays` for command `cleanup_old_log_files`: invalid value: integer `-1`, expected u32"},
        {"remove_data_logger", R"({"loggerId":"a"})", R"("Logger 'a' removed successfully")"},
        {"remove_data_logger", R"({"loggerId":"a"})", R"("Logger 'a' removed successfully")"},
        {"log_register_data_command", request_json("s1", 9), R"("Data logged successfully")"},
        {"list_data_loggers", "{}", "[]"},
    };
    for (const auto& row : rows) EXPECT_EQ(call(row.name, row.args), row.answer) << row.name << " " << row.args;

    EXPECT_EQ(read_file(dir / "copy.csv"), read_file(dir / "log.csv"));
    auto entries = Json::parse(read_file(dir / "log.json"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["register_address"], 8);
}

// A batch writes its rows in its order. In each update the first row that
// fails ends that update: its rows before it are in the file, none after it,
// and its answer is that row's error; a malformed update is refused whole;
// the later updates are written all the same.
TEST_F(LoggingCommandsTest, ABatchWritesItsRowsInOrderAndAFailingRowEndsOnlyItsUpdate) {
    state.logging_service = std::make_shared<RwLocked<LoggingService>>(
        wall_clock_now, [](EnhancedLoggingConfig config) -> std::unique_ptr<DataLogger> {
            return std::make_unique<RefusingWriter>(create_logger(std::move(config)), 5);
        });
    call("create_data_logger", R"({"loggerId":"j","config":)" + config_json(dir.str(), "Json") + "}");
    call("assign_job_to_logger", R"({"jobId":"s1","loggerId":"j"})");

    const std::string refused = R"("System error in RefusingWriter: No space left on device")";
    struct Case { std::string args, answer; };
    const Case cases[] = {
        {batch_json("j", "s1", {{3, 1, 2}}), "[null]"},
        {batch_json("j", "s1", {}), "[]"},
        {batch_json("j", "s1", {{}}), "[null]"},
        {batch_json("j", "s1", {{4, 5, 6}}), "[" + refused + "]"},
        {batch_json("j", "s1", {{10, 11}, {12, 5, 13}, {14}}), "[null," + refused + ",null]"},
        // A malformed update is refused whole, naming where it stands; the others are written.
        {R"({"updates":[{"logger":"j","job_id":"s1"},)" + update_json("j", "s1", {7}) + "]}",
         R"(["invalid args `updates[0]` for command `log_register_data_batch`: missing field `connection_id`",null])"},
        {R"({"updates":[)" + update_json("j", "s1", {8}).insert(update_json("j", "s1", {8}).find("[8,42]") + 6, R"(,[9,"x"])") + "]}",
         R"(["invalid args `updates[0]` for command `log_register_data_batch`: invalid type: string \"x\", expected u16"])"},
        {R"({"requests":[]})",
         "invalid args `updates` for command `log_register_data_batch`: command log_register_data_batch missing required key updates"},
    };
    for (const auto& c : cases) EXPECT_EQ(call("log_register_data_batch", c.args), c.answer) << c.args;
    call("remove_data_logger", R"({"loggerId":"j"})");  // its array closed

    std::vector<int> addresses;
    for (const auto& entry : Json::parse(read_file(dir / "log.json"))) addresses.push_back(entry["register_address"]);
    EXPECT_EQ(addresses, (std::vector<int>{3, 1, 2, 4, 10, 11, 12, 14, 7}));
}

// The close, asked while an update is half written, refuses none of its
// rows: it waits for the update, then writes them all out. Here the close is
// asked between the update's first two rows, and the update goes on only once
// the close has either waited for it or ended.
// An update that comes once the close is asked, before it has begun, is
// written by it too, as a single row is; after it, each update is refused.
TEST_F(LoggingCommandsTest, AnUpdateGoesWholeIntoTheFilesOfAClosingProgram) {
    call("create_data_logger", R"({"loggerId":"j","config":)" + config_json((dir / "j").string(), "Json") + "}");
    call("create_data_logger", R"({"loggerId":"k","config":)" + config_json((dir / "k").string(), "Json") + "}");

    state.logging_closing.request_stop();
    EXPECT_EQ(call("log_register_data_batch", batch_json("k", "probe", {{1, 2}})), "[null]") << "refused before the close began";

    std::atomic<bool> close_waited = false;
    std::future<void> closing;
    bool close_reached = false;
    state.logging_service->write([&](LoggingService& s) {
        s.set_test_hooks({.between_rows =
                              [&] {
                                  if (closing.valid()) return;
                                  closing = std::async(std::launch::async, [&] { close_all_loggers(state); });
                                  for (int tries = 0; tries < 10000 && !close_reached; ++tries)
                                      close_reached = close_waited ||
                                                      closing.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready;
                              },
                          .close_waits = [&] { close_waited = true; }});
    });
    EXPECT_EQ(call("log_register_data_batch", batch_json("j", "s1", {{1, 2, 3}})), "[null]");
    ASSERT_TRUE(closing.valid());
    closing.get();
    EXPECT_TRUE(close_reached) << "the close neither waited for the update nor ended";

    auto addresses_in = [&](const std::filesystem::path& file) {
        std::vector<int> addresses;
        for (const auto& entry : Json::parse(read_file(file))) addresses.push_back(entry["register_address"]);
        return addresses;
    };
    EXPECT_EQ(addresses_in(dir / "j" / "log.json"), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(addresses_in(dir / "k" / "log.json"), (std::vector<int>{1, 2}));
    EXPECT_EQ(call("log_register_data_batch", batch_json("j", "s1", {{4}, {5}})),
              R"(["System error in LoggingService: Logger 'j' is closed: the program is closing",)"
              R"("System error in LoggingService: Logger 'j' is closed: the program is closing"])");
}

// An update's rows go to the logger it names, the one its session had when it
// came: a reassignment, an unassignment or a session's end on the way does not
// send them elsewhere. A logger removed meanwhile refuses them with its name.
TEST_F(LoggingCommandsTest, AnUpdateGoesToTheLoggerItNames) {
    for (const char* id : {"a", "b"})
        call("create_data_logger", fmt::format(R"({{"loggerId":"{}","config":{}}})", id, config_json((dir / id).string())));
    struct Step { std::string name, args; };
    const Step changes[] = {
        {"assign_job_to_logger", R"({"jobId":"s1","loggerId":"b"})"},
        {"unassign_job_from_logger", R"({"jobId":"s1"})"},
    };
    call("assign_job_to_logger", R"({"jobId":"s1","loggerId":"a"})");
    int address = 0;
    for (const auto& change : changes) {
        call(change.name, change.args);
        EXPECT_EQ(call("log_register_data_batch", batch_json("a", "s1", {{address++}})), "[null]") << change.name;
    }
    call("remove_data_logger", R"({"loggerId":"a"})");
    EXPECT_EQ(call("log_register_data_batch", batch_json("a", "s1", {{7}}) ),
              R"(["System error in LoggingService: Logger 'a' not found"])");
    EXPECT_EQ(lines_of(dir / "a" / "log.csv"), 3u);  // the header and the two rows
    EXPECT_EQ(read_file(dir / "b" / "log.csv"), "");
}

// The rows of a batch are the rows its values give as single calls, byte for
// byte: the fields an update's rows share, and each row's own (a formatted
// text and format of its own, a scaled value with units, a label, or none).
TEST_F(LoggingCommandsTest, ABatchWritesTheRowsSingleCallsWrite) {
    auto single = [](int address, int raw, const char* formatted, const char* format, const std::string& rest) {
        return fmt::format(R"({{"request":{{"job_id":"s1","connection_id":"10.0.0.1:502","device_id":4,)"
                           R"("register_type":"input_registers","register_value":{{"address":{},"raw_value":{},)"
                           R"("formatted_value":"{}","format":"{}",)"
                           R"("timestamp":{{"secs_since_epoch":1700000000,"nanos_since_epoch":123000000}},"quality":"Good"}},{}}}}})",
                           address, raw, formatted, format, rest);
    };
    const std::string singles[] = {
        single(7, 42, "42", "UInt16", R"("scaling_applied":false,"scaled_value":null,"units":null,"label":null)"),
        single(8, 65535, "-1", "Int16", R"("scaling_applied":true,"scaled_value":-0.5,"units":"kW","label":"Flow, in")"),
        single(9, 1, "0x0001", "Hex", R"("scaling_applied":false,"label":"a \"b\"")"),
        single(10, 3, "3", "UInt16", R"("scaling_applied":true,"scaled_value":1.5,"units":null,"label":null)"),
    };
    const std::string batch =
        R"({"updates":[{"logger":"batch","job_id":"s1","connection_id":"10.0.0.1:502","device_id":4,)"
        R"("register_type":"input_registers","timestamp":{"secs_since_epoch":1700000000,"nanos_since_epoch":123000000},)"
        R"("quality":"Good","rows":[[7,42],[8,65535,"-1","Int16",-0.5,"kW","Flow, in"],[9,1,"0x0001","Hex",null,null,"a \"b\""],)"
        R"([10,3,null,"UInt16",1.5]]}]})";
    for (const char* format : {"Csv", "Json"}) {
        SCOPED_TRACE(format);
        ScratchDir folder;
        auto config = [&](const char* id) {
            auto text = config_json((folder / id).string(), format);
            for (const char* flag : {"include_timestamp", "include_milliseconds"})
                text.replace(text.find(fmt::format(R"("{}":false)", flag)), std::strlen(flag) + 8, fmt::format(R"("{}":true)", flag));
            return fmt::format(R"({{"loggerId":"{}","config":{}}})", id, text);
        };
        call("create_data_logger", config("single"));
        call("create_data_logger", config("batch"));
        call("assign_job_to_logger", R"({"jobId":"s1","loggerId":"single"})");
        for (const auto& row : singles) EXPECT_EQ(call("log_register_data_command", row), R"("Data logged successfully")");
        EXPECT_EQ(call("log_register_data_batch", batch), "[null]");
        call("remove_data_logger", R"({"loggerId":"single"})");
        call("remove_data_logger", R"({"loggerId":"batch"})");
        const auto extension = std::string(format) == "Csv" ? "log.csv" : "log.json";
        const auto written = read_file(folder / "single" / extension);
        EXPECT_NE(written.find("Flow, in"), std::string::npos) << written;
        EXPECT_EQ(read_file(folder / "batch" / extension), written);
    }
}

// Rows written before a failing row are due for the flush timer, as any
// written row is; an update whose first row fails leaves nothing due.
TEST_F(LoggingCommandsTest, RowsBeforeAFailingRowAreDueForTheFlushTimer) {
    struct Case { std::initializer_list<int> addresses; bool due; };
    for (const auto& c : {Case{{4, 5, 6}, true}, Case{{5, 6}, false}}) {
        state.logging_service = std::make_shared<RwLocked<LoggingService>>(
            wall_clock_now, [](EnhancedLoggingConfig config) -> std::unique_ptr<DataLogger> {
                return std::make_unique<RefusingWriter>(create_logger(std::move(config)), 5);
            });
        call("create_data_logger", R"({"loggerId":"j","config":)" + config_json(dir.str()) + "}");
        EXPECT_EQ(call("log_register_data_batch", batch_json("j", "s1", {c.addresses})),
                  R"(["System error in RefusingWriter: No space left on device"])");
        EXPECT_EQ(state.logging_service->read([](LoggingService& s) { return s.flush_deadline().has_value(); }), c.due)
            << *c.addresses.begin();
    }
}

TEST_F(LoggingCommandsTest, CloseAppClosesEveryLoggerFirst) {
    call("create_data_logger", R"({"loggerId":"j","config":)" + config_json(dir.str(), "Json") + "}");
    call("assign_job_to_logger", R"({"jobId":"s1","loggerId":"j"})");
    call("log_register_data_command", request_json("s1", 1));
    EXPECT_EQ(read_file(dir / "log.json"), "");  // still in the buffer

    EXPECT_EQ(call("close_app"), "null");
    EXPECT_EQ(app->exit_code(), 0);
    EXPECT_EQ(Json::parse(read_file(dir / "log.json")).size(), 1u);
}

// A command still holding the service must not keep the program from ending:
// the closing gives up after its bound, and the loggers are closed as soon as
// the service is free.
TEST_F(LoggingCommandsTest, ClosingGivesUpWhenTheServiceStaysBusy) {
    call("create_data_logger", R"({"loggerId":"j","config":)" + config_json(dir.str(), "Json") + "}");
    call("assign_job_to_logger", R"({"jobId":"s1","loggerId":"j"})");
    call("log_register_data_command", request_json("s1", 1));

    std::promise<void> release;
    std::promise<void> held;
    std::thread busy([&, released = release.get_future()] {
        state.logging_service->write([&](LoggingService&) {
            held.set_value();
            released.wait();
        });
    });
    held.get_future().wait();
    auto closing = std::async(std::launch::async, [&] { close_all_loggers(state, std::chrono::milliseconds(20)); });
    const bool gave_up = closing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    const std::string while_held = read_file(dir / "log.json");
    release.set_value();
    busy.join();
    closing.wait();

    EXPECT_TRUE(gave_up) << "the closing waited for the service";
    EXPECT_EQ(while_held, "") << "closed while another command held the service";
    // The closing thread finishes on its own once the service is free; its file is whole then.
    std::string closed;
    for (int tries = 0; tries < 500 && !Json::accept(closed); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        closed = read_file(dir / "log.json");
    }
    ASSERT_TRUE(Json::accept(closed)) << "the loggers were not closed once the service was free: " << closed;
    EXPECT_EQ(Json::parse(closed).size(), 1u);
}

// Once the program is closing, a logging command would only hold the close
// back: it is refused at once, while a row still names its closed logger.
TEST_F(LoggingCommandsTest, OnceTheProgramIsClosingLoggingCommandsAreRefused) {
    const auto config = config_json(dir.str(), "Json");
    call("create_data_logger", R"({"loggerId":"j","config":)" + config + "}");
    call("assign_job_to_logger", R"({"jobId":"s1","loggerId":"j"})");
    call("log_register_data_command", request_json("s1", 1));
    close_all_loggers(state);

    const std::pair<std::string, std::string> commands[] = {
        {"create_data_logger", R"({"loggerId":"k","config":)" + config + "}"},
        {"update_logger_config", R"({"loggerId":"j","config":)" + config + "}"},
        {"remove_data_logger", R"({"loggerId":"j"})"},
        {"assign_job_to_logger", R"({"jobId":"s2","loggerId":"j"})"},
        {"unassign_job_from_logger", R"({"jobId":"s1"})"},
        {"flush_all_loggers", "{}"},
        {"list_data_loggers", "{}"},
        {"get_logging_stats", "{}"},
        {"cleanup_old_log_files", R"({"retentionDays":0})"},
    };
    for (const auto& [name, args] : commands)
        EXPECT_EQ(call(name, args), "System error in LoggingService: The logging service is closed: the program is closing")
            << name;
    EXPECT_EQ(call("log_register_data_command", request_json("s1", 2)),
              "System error in LoggingService: Logger 'j' is closed: the program is closing");
    EXPECT_EQ(Json::parse(read_file(dir / "log.json")).size(), 1u);
}

// A logger's opening (a huge log, a slow disk) holds up its own rows only:
// another logger's rows and the queries go on meanwhile, also while a change
// waits for the opening to end, and also when each row finds the flush of
// every logger due (a row's flush passes the busy one over); a stop during
// the opening writes the other logger's rows at once and the held row once
// the opening ends.
TEST_F(LoggingCommandsTest, ASlowOpeningHoldsUpNoOtherLoggerAndAStopKeepsEveryRow) {
    // The shortest interval, and a wall clock a second further on at each reading: every row's flush is due.
    auto ticks = std::make_shared<std::atomic<int>>(0);
    const Clock leaping = [ticks] { return wall_clock_now() + std::chrono::seconds(++*ticks); };
    struct Case { const char* what; std::string flush_interval; Clock clock; };
    const Case cases[] = {
        {"no row's flush due", R"({"secs":60,"nanos":0})", wall_clock_now},
        {"every row's flush due", R"({"secs":0,"nanos":1000000})", leaping},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir folder;
        auto gate = std::make_shared<WorkGate>();
        state.logging_closing = std::stop_source();
        state.logging_service = std::make_shared<RwLocked<LoggingService>>(
            c.clock, [gate](EnhancedLoggingConfig config) -> std::unique_ptr<DataLogger> {
                const bool slow = config.base_file_path.ends_with("slow");
                auto real = create_logger(std::move(config));
                if (slow) return std::make_unique<SlowWriter>(std::move(real), gate);
                return real;
            });
        for (const char* id : {"slow", "fast"})
            call("create_data_logger", fmt::format(R"({{"loggerId":"{}","config":{}}})", id,
                                                   config_json((folder / id).string(), "Csv", c.flush_interval)));
        call("assign_job_to_logger", R"({"jobId":"s1","loggerId":"slow"})");
        call("assign_job_to_logger", R"({"jobId":"s2","loggerId":"fast"})");

        auto slow_row =
            std::async(std::launch::async, [&] { return call("log_register_data_command", request_json("s1", 1)); });
        ASSERT_TRUE(gate->wait_entered());
        // A change that waits for the opening to end must not hold the rows back either.
        auto waiting_change = std::async(std::launch::async, [&] {
            return call("assign_job_to_logger", R"({"jobId":"s3","loggerId":"fast"})");
        });
        auto others = std::async(std::launch::async, [&] {
            std::vector<std::string> answers;
            for (int address = 0; address < 20; ++address)
                answers.push_back(call("log_register_data_command", request_json("s2", address)));
            answers.push_back(call("list_data_loggers"));
            return answers;
        });
        const bool went_on = others.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!went_on) gate->release();
        ASSERT_TRUE(went_on) << "another logger's rows waited for the opening";
        const auto answers = others.get();
        for (int address = 0; address < 20; ++address) EXPECT_EQ(answers[address], R"("Data logged successfully")");
        EXPECT_EQ(Json::parse(answers.back()).size(), 2u) << answers.back();

        // A stop while the opening still waits: the other logger's acknowledged rows reach their file.
        auto closing = std::async(std::launch::async, [&] { close_all_loggers(state, std::chrono::seconds(30)); });
        const auto fast_lines = wait_for_lines(folder / "fast" / "log.csv", 21, std::chrono::seconds(10));
        gate->release();
        const std::string slow_answer = slow_row.get();
        waiting_change.get();
        closing.get();
        EXPECT_EQ(fast_lines, 21u) << "the stop waited for the opening";
        EXPECT_EQ(lines_of(folder / "fast" / "log.csv"), 21u);
        EXPECT_EQ(slow_answer, R"("Data logged successfully")");
        EXPECT_EQ(lines_of(folder / "slow" / "log.csv"), 2u);
    }
}

// A clean-up run through its command stops as the program begins to close,
// deleting no further file. Here the stop comes as the service reads its clock
// at the start of the clean-up.
TEST_F(LoggingCommandsTest, ACleanUpStopsWhenTheProgramBeginsToClose) {
    auto stop_at_next_reading = std::make_shared<std::atomic<bool>>(false);
    state.logging_service = std::make_shared<RwLocked<LoggingService>>([this, stop_at_next_reading] {
        if (stop_at_next_reading->exchange(false)) state.logging_closing.request_stop();
        return wall_clock_now();
    });
    call("create_data_logger", R"({"loggerId":"a","config":)" + config_json(dir.str()) + "}");
    const auto old_log = dir / "log_20231101_120000.csv";
    write_file(old_log, "Job_ID,Connection_ID,Device_ID,Register_Type,Address,Modbus_Address,Raw_Value,Formatted_Value,Format,"
                        "Quality,Label\n");
    std::filesystem::last_write_time(old_log, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 30));

    stop_at_next_reading->store(true);
    EXPECT_EQ(call("cleanup_old_log_files", R"({"retentionDays":1})"),
              "System error in LoggingService: Clean-up stopped after deleting 0 old log files: the program is closing");
    EXPECT_TRUE(std::filesystem::exists(old_log));
}

TEST(LoggingThroughTheHost, FilesAreCompleteWhenTheAppCloses) {
    ScratchDir dir;
    {
        TesthostProcess host(dir.path());
        EXPECT_EQ(host.invoke("create_data_logger", R"({"loggerId":"csv","config":)" + config_json("logs/csv") + "}").body.dump(),
                  R"({"ok":"Logger 'csv' created successfully"})");
        host.invoke("create_data_logger", R"({"loggerId":"json","config":)" + config_json("logs/json", "Json") + "}");
        host.invoke("assign_job_to_logger", R"({"jobId":"s1","loggerId":"csv"})");
        host.invoke("assign_job_to_logger", R"({"jobId":"s2","loggerId":"json"})");
        for (int address = 0; address < 3; ++address) {
            EXPECT_EQ(host.invoke("log_register_data_command", request_json("s1", address)).body.dump(),
                      R"({"ok":"Data logged successfully"})");
            host.invoke("log_register_data_command", request_json("s2", address));
        }
        auto ids = host.invoke("list_data_loggers").body["ok"];
        EXPECT_EQ(ids.size(), 2u);
        EXPECT_EQ(host.invoke("get_logging_stats").body["ok"].size(), 2u);
        EXPECT_EQ(host.invoke("close_app", "{}").body.dump(), R"({"ok":null})");
        EXPECT_EQ(host.wait_for_exit(10000), 0);
    }
    auto csv = read_file(dir / "logs/csv/log.csv");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4);
    auto entries = Json::parse(read_file(dir / "logs/json/log.json"));
    EXPECT_EQ(entries.size(), 3u);
}
