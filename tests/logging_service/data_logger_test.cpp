#include "logging_service/data_logger.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "json/path_text.hpp"

#include "support/failing_calls.hpp"
#include "support/log_files.hpp"

using namespace pellorin;
using namespace pellorin::testing;

namespace {

const std::string kHeader =
    "Job_ID,Connection_ID,Device_ID,Register_Type,Address,Modbus_Address,Raw_Value,Formatted_Value,Format,Quality,Label\n";
const std::string kRow = "job1,conn1,1,holding_registers,100,40100,42,\"42\",UInt16,Good,\n";

// The CSV row of sample_entry(address).
std::string csv_row(int address) {
    return fmt::format("job1,conn1,1,holding_registers,{},{},42,\"42\",UInt16,Good,\n", address, address + 40000);
}

// The JSON text of sample_entry(), as the writer puts it after two spaces.
std::string json_entry(int address = 100) {
    return "{\n"
           "  \"timestamp\": {\n"
           "    \"secs_since_epoch\": 1700000000,\n"
           "    \"nanos_since_epoch\": 123999999\n"
           "  },\n"
           "  \"job_id\": \"job1\",\n"
           "  \"connection_id\": \"conn1\",\n"
           "  \"device_id\": 1,\n"
           "  \"register_address\": " + std::to_string(address) + ",\n"
           "  \"register_type\": \"holding_registers\",\n"
           "  \"raw_value\": 42,\n"
           "  \"formatted_value\": \"42\",\n"
           "  \"data_format\": \"UInt16\",\n"
           "  \"quality\": \"Good\",\n"
           "  \"scaling_applied\": false,\n"
           "  \"scaled_value\": null,\n"
           "  \"units\": null,\n"
           "  \"label\": null\n"
           "}";
}

std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const DrellisError& e) {
        return e.text();
    }
    return "";
}

class DataLoggerTest : public ::testing::Test {
protected:
    FixedTimeZone zone;
    ScratchDir dir;
    ManualClock clock;
};

}  // namespace

TEST_F(DataLoggerTest, CsvWritesHeaderOnceAndRowsInTheFolder) {
    auto config = sample_config(dir.str());
    config.delimiter = ";";
    auto logger = create_logger(config, clock.clock());
    EXPECT_FALSE(logger->current_file_path());
    logger->write_entry(sample_entry());
    logger->write_entry(sample_entry(7));
    EXPECT_EQ(logger->current_file_path(), dir / "log.csv");
    logger->close();
    EXPECT_FALSE(logger->current_file_path());

    auto semi = [](std::string s) { std::replace(s.begin(), s.end(), ',', ';'); return s; };
    EXPECT_EQ(read_file(dir / "log.csv"),
              semi(kHeader) + semi(kRow) + "job1;conn1;1;holding_registers;7;40007;42;\"42\";UInt16;Good;\n");
}

TEST_F(DataLoggerTest, NeverWrittenLoggerClosesWithoutAFile) {
    for (auto format : {LogFormat::Csv, LogFormat::Json}) {
        auto logger = create_logger(sample_config(dir.str(), format), clock.clock());
        logger->close();
        logger->flush();
        EXPECT_FALSE(logger->current_file_path());
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(DataLoggerTest, TimeColumnInLocalTime) {
    struct Row { bool stamp, date, time, millis; const char* cell; };
    const Row rows[] = {
        {false, true, true, false, "2023-11-15 03:43:20"},
        {false, true, true, true, "2023-11-15 03:43:20.123"},  // truncated, not rounded
        {true, true, false, true, "2023-11-15"},
        {false, false, true, true, "03:43:20.123"},
        {true, false, false, false, "2023-11-15 03:43:20"},
        {true, false, false, true, "2023-11-15 03:43:20.123"},
    };
    auto entry = sample_entry();
    for (const auto& row : rows) {
        auto config = sample_config(dir.str());
        config.include_timestamp = row.stamp;
        config.include_date = row.date;
        config.include_time = row.time;
        config.include_milliseconds = row.millis;
        EXPECT_EQ(entry.format_timestamp(config), row.cell);
        std::string text;
        append_csv_row(text, entry, config);
        EXPECT_EQ(text, row.cell + ("," + kRow));
        text.clear();
        append_csv_header(text, config);
        EXPECT_EQ(text, "Timestamp," + kHeader);
    }
}

TEST_F(DataLoggerTest, ModbusAddressAddsTheOffsetOfTheExactRegisterType) {
    struct Row { const char* type; std::uint16_t address; const char* cell; };
    const Row rows[] = {
        {"holding_registers", 100, "40100"}, {"input_registers", 100, "30100"}, {"discrete_inputs", 100, "10100"},
        {"coils", 100, "100"},               {"Holding_Registers", 100, "100"}, {"holding_registers", 65535, "105535"},
    };
    auto config = sample_config(dir.str());
    for (const auto& row : rows) {
        auto params = sample_params();
        params.register_type = row.type;
        std::string text;
        append_csv_row(text, LogEntry::from_register(params, sample_value(row.address)), config);
        EXPECT_EQ(text, fmt::format("job1,conn1,1,{},{},{},42,\"42\",UInt16,Good,\n", row.type, row.address, row.cell));
    }
}

TEST_F(DataLoggerTest, CellsThatWouldBreakTheRowAreQuoted) {
    struct Row { std::string delimiter, label, formatted, row; };
    const Row rows[] = {
        {",", "plain label", "1.5", "job1,conn1,1,holding_registers,100,40100,42,\"1.5\",UInt16,Good,plain label\n"},
        {",", "a,b", "x,y", "job1,conn1,1,holding_registers,100,40100,42,\"x,y\",UInt16,Good,\"a,b\"\n"},
        {",", "say \"hi\"", "5\"", "job1,conn1,1,holding_registers,100,40100,42,\"5\"\"\",UInt16,Good,\"say \"\"hi\"\"\"\n"},
        {",", "two\nlines", "42", "job1,conn1,1,holding_registers,100,40100,42,\"42\",UInt16,Good,\"two\nlines\"\n"},
        {"||", "a|b", "42", "job1||conn1||1||holding_registers||100||40100||42||\"42\"||UInt16||Good||a|b\n"},
        {"||", "a||b", "42", "job1||conn1||1||holding_registers||100||40100||42||\"42\"||UInt16||Good||\"a||b\"\n"},
    };
    for (const auto& row : rows) {
        auto config = sample_config(dir.str());
        config.delimiter = row.delimiter;
        auto params = sample_params();
        params.label = row.label;
        std::string text;
        append_csv_row(text, LogEntry::from_register(params, sample_value(100, row.formatted)), config);
        EXPECT_EQ(text, row.row) << row.label;
    }
}

TEST_F(DataLoggerTest, FixedWidthAndTabShareTheCsvRows) {
    auto fixed = sample_config(dir.str(), LogFormat::FixedWidth);
    fixed.delimiter = "";
    fixed.filename = "fixed";
    auto tab = sample_config(dir.str(), LogFormat::TabDelimited);
    tab.delimiter = ";";
    tab.filename = "tab";
    for (const auto& config : {fixed, tab}) {
        auto logger = create_logger(config, clock.clock());
        logger->write_entry(sample_entry());
        logger->close();
    }
    auto joined = [](std::string s, const std::string& with) {
        std::string out;
        for (char c : s) c == ',' ? (void)(out += with) : (void)(out += c);
        return out;
    };
    EXPECT_EQ(read_file(dir / "fixed.csv"), joined(kHeader + kRow, ""));
    EXPECT_EQ(read_file(dir / "tab.csv"), joined(kHeader + kRow, "\t"));
}

// With rotation None every opening appends to the same name: a file begun
// under the same header gets rows only, and rows of other columns go to the
// next name whose file is empty or has their header, so no file mixes two layouts.
TEST_F(DataLoggerTest, EachCsvFileHasOneHeaderAtItsTop) {
    const std::string timed_header = "Timestamp," + kHeader;
    const std::string timed_row = "2023-11-15," + kRow;
    const std::string tab_header = [] {
        std::string h = kHeader;
        std::replace(h.begin(), h.end(), ',', '\t');
        return h;
    }();
    struct Opening { bool time_column; LogFormat format; const char* file; };
    const Opening openings[] = {
        {false, LogFormat::Csv, "log.csv"},
        {false, LogFormat::Csv, "log.csv"},
        {true, LogFormat::Csv, "log_1.csv"},
        {false, LogFormat::FixedWidth, "log.csv"},
        {true, LogFormat::Csv, "log_1.csv"},
        {false, LogFormat::TabDelimited, "log_2.csv"},
        {false, LogFormat::Csv, "log.csv"},
    };
    for (const auto& opening : openings) {
        auto config = sample_config(dir.str(), opening.format);
        config.include_date = opening.time_column;
        auto logger = create_logger(config, clock.clock());
        logger->write_entry(sample_entry());
        EXPECT_EQ(logger->current_file_path(), dir / opening.file);
        logger->close();
    }
    EXPECT_EQ(read_file(dir / "log.csv"), kHeader + kRow + kRow + kRow + kRow);
    EXPECT_EQ(read_file(dir / "log_1.csv"), timed_header + timed_row + timed_row);
    std::string tab_row = kRow;
    std::replace(tab_row.begin(), tab_row.end(), ',', '\t');
    EXPECT_EQ(read_file(dir / "log_2.csv"), tab_header + tab_row);

    // A file that is not one of ours, or whose header was cut, is left as it is.
    for (const char* found : {"Date,Value\n1,2\n", "Job_ID,Connection_ID"}) {
        ScratchDir folder;
        write_file(folder / "log.csv", found);
        auto logger = create_logger(sample_config(folder.str()), clock.clock());
        logger->write_entry(sample_entry());
        logger->close();
        EXPECT_EQ(read_file(folder / "log.csv"), found);
        EXPECT_EQ(read_file(folder / "log_1.csv"), kHeader + kRow);
    }

    // A file deleted while open is begun again with its header.
    auto logger = create_logger(sample_config(dir.str()), clock.clock());
    logger->write_entry(sample_entry());
    logger->flush();
    std::filesystem::remove(dir / "log.csv");
    logger->write_entry(sample_entry());
    logger->close();
    EXPECT_EQ(read_file(dir / "log.csv"), kHeader + kRow);
}

// A crash or a power cut can leave the last row cut short: it stays as it is,
// and the next opening's rows start on a line of their own. A row cut inside a
// quoted cell would take the rows after it into that cell (the writer quotes in
// tab files too): its file is left alone, and the rows go to the next name. A
// cell may hold line feeds (a label can), so the file's last line alone does
// not tell whether the cut fell inside a cell.
//
// An opening reads only the end of a long log: where that end begins is
// unknown, and the writer's way of quoting tells whether it began inside a
// cell. The cases are tried in a short log and in one longer than that read,
// with a delimiter of one character and of two ('^' stands for the first
// character of the delimiter: a write stopped inside it).
TEST_F(DataLoggerTest, ARowCutShortKeepsItsLineToItself) {
    constexpr std::size_t kEndRead = 64 * 1024;  // what an opening reads of a long log's end
    std::string long_rows;
    for (int address = 0; long_rows.size() < 200 * 1024; ++address)
        long_rows += address % 7 == 0 ? "job1,conn1,1,holding_registers,5,40005,42,\"4\"\"2\",UInt16,Good,\"a,\nb\"\n" : csv_row(address);
    for (bool long_log : {false, true}) {
        const std::string begun = kHeader + (long_log ? long_rows : csv_row(1)) + "job1,conn1,1,holding_registers,2,40002,42,";
        struct Case { const char* what; std::string found; bool continued; };
        const Case cases[] = {
            {"cut after a closed quote", begun + "\"42\",UInt16,Gj1", true},
            {"cut inside the quoted value", begun + "\"4", false},
            {"cut after an escaped quote inside it", begun + "\"4\"\"", false},
            {"cut after a quoted value that holds a quote", begun + "\"4\"\"\"", true},
            {"cut right after a line feed inside a cell", begun + "\"a\n", false},
            {"cut on a cell's later line", begun + "\"a\nb", false},
            {"cut after an escaped quote on a cell's later line", begun + "\"a\nb\"\"c\n", false},
            {"cut inside a cell longer than a read", begun + "\"a\n" + std::string(70000, 'b'), false},
            {"cut after a closed cell that holds a line feed", begun + "\"a\nb\",UInt16,Go", true},
            {"cut inside the delimiter right after a closed quote", begun + "\"42\"^", true},
            {"the end read begins on the opening quote of a long value",
             begun + "\"" + std::string(kEndRead - 2, 'x') + "\"", true},
        };
        struct Form { LogFormat format; std::string delimiter; };
        const Form forms[] = {{LogFormat::Csv, ","}, {LogFormat::TabDelimited, "\t"}, {LogFormat::Csv, "||"}};
        for (const auto& c : cases) {
            for (const auto& form : forms) {
                ScratchDir folder;
                auto in_format = [&](const std::string& text) {
                    std::string written;
                    for (char ch : text) {
                        if (ch == ',') written += form.delimiter;
                        else written += ch == '^' ? form.delimiter[0] : ch;
                    }
                    return written;
                };
                SCOPED_TRACE(fmt::format("{}, delimiter \"{}\"{}", c.what, form.delimiter, long_log ? ", long log" : ""));
                const std::string found = in_format(c.found);
                write_file(folder / "log.csv", found);
                auto config = sample_config(folder.str(), form.format);
                config.delimiter = form.delimiter;
                for (std::uint16_t address : {3, 4}) {  // the second opening finds whole lines
                    auto logger = create_logger(config, clock.clock());
                    logger->write_entry(sample_entry(address));
                    logger->close();
                }
                const std::string rows = in_format(csv_row(3) + csv_row(4));
                if (c.continued) {
                    EXPECT_EQ(read_file(folder / "log.csv"), found + "\n" + rows);
                    EXPECT_FALSE(std::filesystem::exists(folder / "log_1.csv"));
                } else {
                    EXPECT_EQ(read_file(folder / "log.csv"), found);
                    EXPECT_EQ(read_file(folder / "log_1.csv"), in_format(kHeader) + rows);
                }
            }
        }
    }
}

// Where the end read of a long log cannot tell (no quote in it but doubled
// ones, each reading fits rows the writer wrote), the rows go to the next
// name: a file never gets rows that would land inside a cell.
TEST_F(DataLoggerTest, ALongLogWhoseEndCannotTellGetsNoRows) {
    const std::string empty_value_row = "job1,conn1,1,holding_registers,7,40007,0,\"\",UInt16,Good,\n";
    std::string found = kHeader;
    while (found.size() < 200 * 1024) found += empty_value_row;
    write_file(dir / "log.csv", found);
    auto logger = create_logger(sample_config(dir.str()), clock.clock());
    logger->write_entry(sample_entry(3));
    logger->close();
    EXPECT_EQ(read_file(dir / "log.csv"), found);
    EXPECT_EQ(read_file(dir / "log_1.csv"), kHeader + csv_row(3));
}

// An opening costs the same whatever the log's size: it reads the header and
// the end of the rows only. In a child process every read between them fails;
// the log is continued all the same.
TEST_F(DataLoggerTest, AnOpeningReadsOnlyTheHeaderAndTheEndOfALongLog) {
    std::string found = kHeader;
    while (found.size() < 4 * 1024 * 1024) found += csv_row(static_cast<int>(found.size() % 1000));
    write_file(dir / "log.csv", found);
    const pid_t child = ::fork();
    if (child == 0) {
        fail_reads_reaching(64 * 1024, static_cast<std::uint32_t>(found.size() - 64 * 1024), EIO);
        auto logger = create_logger(sample_config(dir.str()), clock.clock());
        const std::string failure = error_of([&] {
            logger->write_entry(sample_entry(3));
            logger->close();
        });
        ::_exit(failure.empty() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_file(dir / "log.csv"), found + csv_row(3));
    EXPECT_FALSE(std::filesystem::exists(dir / "log_1.csv"));
}

TEST_F(DataLoggerTest, JsonFileIsOneArrayOfPrettyEntries) {
    auto logger = create_logger(sample_config(dir.str(), LogFormat::Json), clock.clock());
    logger->write_entry(sample_entry());
    logger->write_entry(sample_entry(7));
    logger->close();
    EXPECT_EQ(read_file(dir / "log.json"), "[\n  " + json_entry() + ",\n  " + json_entry(7) + "\n]\n");
}

TEST_F(DataLoggerTest, JsonReopenedForAppendingContinuesTheArray) {
    const std::string one = "[\n  " + json_entry() + ",\n  " + json_entry(1);
    const std::string path = (dir / "log.json").string();
    for (int opening = 0; opening < 2; ++opening) {
        auto logger = create_logger(sample_config(dir.str(), LogFormat::Json), clock.clock());
        logger->write_entry(sample_entry(opening == 0 ? 100 : 1));
        logger->close();
    }
    EXPECT_EQ(read_file(path), one + "\n]\n");

    // A writer that ended without closing leaves the array open; the next one closes it.
    {
        auto unclosed = create_logger(sample_config(dir.str(), LogFormat::Json), clock.clock());
        unclosed->write_entry(sample_entry(2));
    }
    EXPECT_EQ(read_file(path), one + ",\n  " + json_entry(2));
    auto logger = create_logger(sample_config(dir.str(), LogFormat::Json), clock.clock());
    logger->write_entry(sample_entry(3));
    logger->close();
    EXPECT_EQ(read_file(path), one + ",\n  " + json_entry(2) + ",\n  " + json_entry(3) + "\n]\n");

}

// An earlier opening's array goes on after its last whole entry. A file that
// does not end so (an entry cut short, something that is not one of our
// arrays) is left as it is, and the entries go to the next name: no entry is
// ever put after a broken one, where it could not be read back.
TEST_F(DataLoggerTest, JsonGoesOnOnlyAfterAWholeEntry) {
    const std::string begun = "[\n  " + json_entry(1);
    const std::string cut_entry = begun + ",\n  {\n  \"timestamp\": {\n    \"secs_since_epoch\": 1,\n    \"nanos_since_epoch\": 2\n  }";
    struct Case { const char* what; std::string found; std::size_t entries_after; };  // 0: moved on
    const Case cases[] = {
        {"a closed array", begun + "\n]\n", 2},
        {"an array left open", begun, 2},
        {"a closing bracket cut", begun + "\n", 2},
        {"a separator cut", begun + ",\n  ", 2},
        {"an array begun without entries", "[\n", 1},
        {"an entry cut after an inner brace", cut_entry, 0},
        {"an entry cut after a brace in a text", cut_entry + ",\n  \"job_id\": \"a}", 0},
        {"an entry cut after a bracket in a text", cut_entry + ",\n  \"job_id\": \"a[", 0},
        {"another document", "{\"a\":1}\n", 0},
        {"another program's array", "[\n{\n\"reading\": 5\n}\n]\n", 0},
        {"an array after blank lines", "\n\n" + begun + "\n]\n", 0},
    };
    auto entries_in = [](const std::string& text) -> std::size_t {
        try {
            return json::Json::parse(text).size();
        } catch (const std::exception&) {
            return 0;  // not one array
        }
    };
    for (const auto& c : cases) {
        ScratchDir folder;
        write_file(folder / "log.json", c.found);
        auto logger = create_logger(sample_config(folder.str(), LogFormat::Json), clock.clock());
        logger->write_entry(sample_entry(7));
        logger->close();
        if (c.entries_after) {
            EXPECT_EQ(entries_in(read_file(folder / "log.json")), c.entries_after) << c.what;
            EXPECT_FALSE(std::filesystem::exists(folder / "log_1.json")) << c.what;
        } else {
            EXPECT_EQ(read_file(folder / "log.json"), c.found) << c.what;
            EXPECT_EQ(read_file(folder / "log_1.json"), "[\n  " + json_entry(7) + "\n]\n") << c.what;
        }
    }
}

TEST_F(DataLoggerTest, DailyRotationStartsANewFileEvery86400Seconds) {
    for (auto format : {LogFormat::Csv, LogFormat::TabDelimited, LogFormat::Json}) {
        ScratchDir folder;
        ManualClock clock;
        auto config = sample_config(folder.str(), format);
        config.rotation = RotationPolicy::daily();
        auto logger = create_logger(config, clock.clock());
        std::string ext = format == LogFormat::Json ? ".json" : ".csv";

        clock.advance(std::chrono::seconds(3600));  // the period runs from the writer's creation
        logger->write_entry(sample_entry());
        EXPECT_EQ(logger->current_file_path(), folder / ("log_20231115_044320" + ext));
        clock.advance(std::chrono::seconds(86400 - 3600 - 1));
        EXPECT_FALSE(logger->check_rotation());
        clock.advance(std::chrono::seconds(1));
        logger->write_entry(sample_entry());
        EXPECT_EQ(logger->current_file_path(), folder / ("log_20231116_034320" + ext));
        clock.advance(std::chrono::seconds(86399));
        logger->write_entry(sample_entry());
        EXPECT_EQ(logger->current_file_path(), folder / ("log_20231116_034320" + ext));
        logger->close();
        if (format == LogFormat::Json) {
            EXPECT_EQ(read_file(folder / "log_20231115_044320.json"), "[\n  " + json_entry() + "\n]\n");
        } else {
            auto text = read_file(folder / ("log_20231116_034320" + ext));
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);  // the header and two rows
        }
    }
}

TEST_F(DataLoggerTest, SizeBasedRotationCountsOnlyBytesOnDisk) {
    auto config = sample_config(dir.str());
    config.rotation = RotationPolicy::size_based(kHeader.size() + kRow.size());
    auto logger = create_logger(config, clock.clock());
    logger->write_entry(sample_entry());
    logger->write_entry(sample_entry());  // still buffered: no rotation
    EXPECT_EQ(logger->current_file_path(), dir / "log_20231115_034320.csv");
    logger->flush();
    logger->write_entry(sample_entry());  // same second: the name is taken
    EXPECT_EQ(logger->current_file_path(), dir / "log_20231115_034320_1.csv");
    clock.advance(std::chrono::seconds(1));
    logger->flush();
    logger->write_entry(sample_entry());
    EXPECT_EQ(logger->current_file_path(), dir / "log_20231115_034321.csv");
    logger->close();
    EXPECT_EQ(read_file(dir / "log_20231115_034320.csv"), kHeader + kRow + kRow);
    EXPECT_EQ(read_file(dir / "log_20231115_034320_1.csv"), kHeader + kRow);
    EXPECT_EQ(read_file(dir / "log_20231115_034321.csv"), kHeader + kRow);
}

// The limit itself is reached: a file exactly at it rotates, as does one a byte over; one a byte under does not.
TEST_F(DataLoggerTest, SizeRotationStartsAtTheLimitItself) {
    const std::uint64_t on_disk = kHeader.size() + kRow.size();
    struct Row { std::uint64_t limit; bool rotates; };
    for (auto [limit, rotates] : {Row{on_disk - 1, true}, Row{on_disk, true}, Row{on_disk + 1, false}}) {
        ScratchDir folder;
        auto config = sample_config(folder.str());
        config.rotation = RotationPolicy::size_based(limit);
        auto logger = create_logger(config, clock.clock());
        logger->write_entry(sample_entry());
        logger->flush();
        EXPECT_EQ(logger->check_rotation(), rotates) << "limit " << limit << ", file " << on_disk;
        EXPECT_EQ(logger->current_file_path().has_value(), !rotates);
    }
}

// Rotations within one second, and loggers sharing a timed name, each get a
// file of their own: one header per CSV file, one array per JSON file.
TEST_F(DataLoggerTest, TimedNamesThatAreTakenGetASuffix) {
    for (auto format : {LogFormat::Csv, LogFormat::Json}) {
        ScratchDir folder;
        const std::string ext = format == LogFormat::Json ? ".json" : ".csv";
        const std::string whole = format == LogFormat::Json ? "[\n  " + json_entry() + "\n]\n" : kHeader + kRow;
        auto config = sample_config(folder.str(), format);
        config.rotation = RotationPolicy::size_based(1);
        config.buffer_size = 1;  // every entry reaches the disk at once
        auto logger = create_logger(config, clock.clock());
        for (int i = 0; i < 4; ++i) logger->write_entry(sample_entry());
        logger->close();
        for (auto suffix : {"", "_1", "_2", "_3"})
            EXPECT_EQ(read_file(folder / ("log_20231115_034320" + std::string(suffix) + ext)), whole) << suffix << ext;

        config.rotation = RotationPolicy::session_based();
        auto first = create_logger(config, clock.clock());
        auto second = create_logger(config, clock.clock());
        first->write_entry(sample_entry());
        second->write_entry(sample_entry());
        EXPECT_EQ(first->current_file_path(), folder / ("log_20231115_034320_4" + ext));
        EXPECT_EQ(second->current_file_path(), folder / ("log_20231115_034320_5" + ext));
    }
}

TEST_F(DataLoggerTest, DeletedFileIsCreatedAgainWithItsHeader) {
    for (auto format : {LogFormat::Csv, LogFormat::Json}) {
        auto logger = create_logger(sample_config(dir.str(), format), clock.clock());
        logger->write_entry(sample_entry());
        logger->flush();
        auto path = *logger->current_file_path();
        std::filesystem::remove(path);
        logger->write_entry(sample_entry(5));
        logger->close();
        if (format == LogFormat::Json) EXPECT_EQ(read_file(path), "[\n  " + json_entry(5) + "\n]\n");
        else EXPECT_EQ(read_file(path), kHeader + "job1,conn1,1,holding_registers,5,40005,42,\"42\",UInt16,Good,\n");
    }
}

// A folder removed while logging (or never there) is made again, with the
// folders above it, by the next opening.
TEST_F(DataLoggerTest, AnOpeningMakesTheLogFolderAndTheFoldersAboveIt) {
    for (auto format : {LogFormat::Csv, LogFormat::Json}) {
        ScratchDir root;
        const auto folder = root / "site/line 1";
        auto logger = create_logger(sample_config(folder.string(), format), clock.clock());
        for (std::uint16_t address : {1, 2}) {
            std::filesystem::remove_all(root / "site");
            EXPECT_EQ(error_of([&] { logger->write_entry(sample_entry(address)); }), "");
            logger->flush();
        }
        logger->close();
        const auto path = folder / (format == LogFormat::Json ? "log.json" : "log.csv");
        EXPECT_EQ(read_file(path), format == LogFormat::Json ? "[\n  " + json_entry(2) + "\n]\n" : kHeader + csv_row(2));
    }
}

// A log rotation tool moves the file away, and may put a new one in its place:
// the moved file keeps its rows and ends whole, and the logger goes on at its path.
TEST_F(DataLoggerTest, FileMovedAwayEndsWholeAndTheLoggerGoesOnAtItsPath) {
    for (auto format : {LogFormat::Csv, LogFormat::Json}) {
        for (bool replaced : {false, true}) {
            ScratchDir folder;
            auto logger = create_logger(sample_config(folder.str(), format), clock.clock());
            logger->write_entry(sample_entry(1));
            logger->flush();
            logger->write_entry(sample_entry(2));  // still buffered at the move
            auto path = *logger->current_file_path();
            std::filesystem::rename(path, folder / "moved");
            if (replaced) write_file(path, "");
            logger->write_entry(sample_entry(3));
            logger->close();
            SCOPED_TRACE(path.filename().string() + (replaced ? ", replaced" : ", moved"));
            if (format == LogFormat::Json) {
                EXPECT_EQ(read_file(folder / "moved"), "[\n  " + json_entry(1) + ",\n  " + json_entry(2) + "\n]\n");
                EXPECT_EQ(read_file(path), "[\n  " + json_entry(3) + "\n]\n");
            } else {
                EXPECT_EQ(read_file(folder / "moved"), kHeader + csv_row(1) + csv_row(2));
                EXPECT_EQ(read_file(path), kHeader + csv_row(3));
            }
        }
    }
}

TEST_F(DataLoggerTest, NewFilesGetReadWriteForAllLessTheUmask) {
    auto old_mask = ::umask(0027);
    auto logger = create_logger(sample_config(dir.str()), clock.clock());
    logger->write_entry(sample_entry());
    ::umask(old_mask);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "log.csv").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(DataLoggerTest, FailuresNameTheWriterAndTheSystemText) {
    const std::string folder = "Is a directory (os error 21)";
    std::filesystem::create_directory(dir / "log.csv");
    auto csv = create_logger(sample_config(dir.str()), clock.clock());
    EXPECT_EQ(error_of([&] { csv->write_entry(sample_entry()); }),
              "System error in CsvLogger: Failed to open log file: " + folder + " (Source: " + folder + ")");
    std::filesystem::remove(dir / "log.csv");
    write_file(dir / "plain", "");
    const std::string not_folder = "Not a directory (os error 20)";
    auto json = create_logger(sample_config((dir / "plain/logs").string(), LogFormat::Json), clock.clock());
    EXPECT_EQ(error_of([&] { json->write_entry(sample_entry()); }),
              "System error in JsonLogger: Failed to create log directory " + quoted_path(dir / "plain/logs") + ": " +
                  not_folder + " (Source: " + not_folder + ")");

    // A full disk shows at the flush; the tab writer names itself there. A
    // file-size limit of 0 stands in for it (with SIGXFSZ ignored a write fails with EFBIG).
    const std::string full = "File too large (os error 27)";
    auto* const old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit room = limit;
    limit.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    struct Restore {
        rlimit room;
        decltype(old_handler) handler;
        ~Restore() {
            ::setrlimit(RLIMIT_FSIZE, &room);
            ::signal(SIGXFSZ, handler);
        }
    } restore{room, old_handler};
    for (auto [format, component] : {std::pair{LogFormat::Csv, "CsvLogger"}, std::pair{LogFormat::TabDelimited, "TabDelimitedLogger"}}) {
        auto logger = create_logger(sample_config(dir.str(), format), clock.clock());
        logger->write_entry(sample_entry());
        EXPECT_EQ(error_of([&] { logger->close(); }),
                  fmt::format("System error in {}: Failed to flush: {} (Source: {})", component, full, full));
        EXPECT_TRUE(logger->current_file_path());  // a failed close leaves the file open
    }
    auto config = sample_config(dir.str());
    config.buffer_size = 1;
    auto unbuffered = create_logger(config, clock.clock());
    EXPECT_EQ(error_of([&] { unbuffered->write_entry(sample_entry()); }),
              "System error in CsvLogger: Failed to write header: " + full + " (Source: " + full + ")");
}

namespace {

// What goes wrong in a child process while a logger opens the file it found.
enum class Fault { FullDisk, FailingRead, FailingCut, NoReadAccess };

// The failure of a logger's first entry, written by a child process that meets the fault.
std::string first_entry_failure(const EnhancedLoggingConfig& config, Fault fault, std::size_t file_size) {
    int ends[2];
    if (::pipe(ends) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        if (fault == Fault::FullDisk) {  // a file-size limit at the file's end; SIGXFSZ ignored, writes fail with EFBIG
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = file_size;
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (fault == Fault::FailingRead) fail_system_call(SYS_pread64, EIO);
        if (fault == Fault::FailingCut) fail_system_call(SYS_ftruncate, EIO);
        if (fault == Fault::NoReadAccess && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);  // root would read the file all the same
        auto logger = create_logger(config);
        const std::string failure = error_of([&] { logger->write_entry(sample_entry()); });
        const bool sent = ::write(ends[1], failure.data(), failure.size()) == static_cast<ssize_t>(failure.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(ends[1]);
    std::string failure;
    char chunk[512];
    for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) > 0;) failure.append(chunk, static_cast<std::size_t>(n));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? failure : "child ended with status " + std::to_string(status);
}

}  // namespace

// A read, write or cut that fails while an opening readies the file it found
// (a full disk, a failing disk) fails the opening, as a failed open does: the
// rows never move to another name as if the file were not one to go on in.
TEST_F(DataLoggerTest, AFailureWhileReadyingTheFoundFileFailsTheOpening) {
    const std::string closed_array = "[\n  " + json_entry() + "\n]\n";
    struct Case { const char* what; LogFormat format; std::string found; Fault fault; std::string error; };
    const Case cases[] = {
        {"the line feed after a cut row", LogFormat::Csv, kHeader + csv_row(1) + "job1,conn1,1,holding", Fault::FullDisk,
         "File too large (os error 27)"},
        {"reading the header", LogFormat::Csv, kHeader + kRow, Fault::FailingRead, "Input/output error (os error 5)"},
        {"reading the array", LogFormat::Json, closed_array, Fault::FailingRead, "Input/output error (os error 5)"},
        {"taking the closing bracket off", LogFormat::Json, closed_array, Fault::FailingCut, "Input/output error (os error 5)"},
        {"a file that may only be written", LogFormat::Csv, kHeader + kRow, Fault::NoReadAccess, "Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        ScratchDir folder;
        const std::string ext = c.format == LogFormat::Json ? ".json" : ".csv";
        write_file(folder / ("log" + ext), c.found);
        if (c.fault == Fault::NoReadAccess) {  // a folder anyone may write in, a file no one may read
            std::filesystem::permissions(folder.path(), std::filesystem::perms::all);
            std::filesystem::permissions(folder / ("log" + ext), std::filesystem::perms::owner_write |
                                                                      std::filesystem::perms::group_write |
                                                                      std::filesystem::perms::others_write);
        }
        EXPECT_EQ(first_entry_failure(sample_config(folder.str(), c.format), c.fault, c.found.size()),
                  fmt::format("System error in {}: Failed to open log file: {} (Source: {})",
                              c.format == LogFormat::Json ? "JsonLogger" : "CsvLogger", c.error, c.error))
            << c.what;
        EXPECT_EQ(read_file(folder / ("log" + ext)), c.found) << c.what;
        EXPECT_FALSE(std::filesystem::exists(folder / ("log_1" + ext))) << c.what;
    }
}

// A FIFO or device in the log file's place would block the writer (and the
// service's lock around it) once full: it is refused at the opening, by name,
// whether or not something reads at its other end.
TEST_F(DataLoggerTest, AFileThatIsNotRegularIsRefusedByName) {
    ScratchDir fifos, devices;
    ASSERT_EQ(::mkfifo((fifos / "log.csv").c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo((fifos / "log.json").c_str(), 0666), 0);
    const int reader = ::open((fifos / "log.csv").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::filesystem::create_symlink("/dev/null", devices / "log.csv");
    struct Case { const ScratchDir& folder; LogFormat format; const char* component; const char* name; };
    const Case cases[] = {
        {fifos, LogFormat::Csv, "CsvLogger", "log.csv"},
        {fifos, LogFormat::TabDelimited, "CsvLogger", "log.csv"},
        {fifos, LogFormat::Json, "JsonLogger", "log.json"},
        {devices, LogFormat::Csv, "CsvLogger", "log.csv"},
    };
    for (const auto& c : cases) {
        auto logger = create_logger(sample_config(c.folder.str(), c.format), clock.clock());
        const auto path = c.folder / c.name;
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(error_of([&] { logger->write_entry(sample_entry()); }),
                      fmt::format("System error in {}: Failed to open log file: {} is not a regular file (Source: not a regular file)",
                                  c.component, quoted_path(path)))
                << path;
            EXPECT_FALSE(logger->current_file_path());
        }
        logger->close();
    }
    char byte;
    EXPECT_EQ(::read(reader, &byte, 1), 0);  // nothing ever went into the pipe
    ::close(reader);
}

namespace {

// Whether a thread of this process sleeps inside an open(2): what the kernel
// shows of it in /proc. A wake-up makes it runnable at once, so this tells
// without waiting whether something let the opening go on.
bool blocked_in_open(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return (in >> number) && number == SYS_openat;
}

}  // namespace

// A FIFO is refused before it is opened at all: a reader blocked opening the
// other end stays blocked. An opening for writing, even one closed at once,
// would let the reader go on, to find an empty stream.
TEST_F(DataLoggerTest, AFifoIsRefusedWithoutBeingOpened) {
    const auto path = dir / "log.csv";
    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
    std::atomic<pid_t> reader_tid{0};
    std::thread reader([&] {
        reader_tid = ::gettid();
        const int fd = ::open(path.c_str(), O_RDONLY);  // waits for a writer
        if (fd >= 0) ::close(fd);
    });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(reader_tid && blocked_in_open(reader_tid)) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool waiting = blocked_in_open(reader_tid);

    auto logger = create_logger(sample_config(dir.str()), clock.clock());
    EXPECT_NE(error_of([&] { logger->write_entry(sample_entry()); }).find("is not a regular file"), std::string::npos);
    EXPECT_TRUE(waiting && blocked_in_open(reader_tid)) << (waiting ? "the reader was let go" : "the reader never waited");

    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);  // lets the reader go, if still there
    if (writer >= 0) ::close(writer);
    reader.join();
}

TEST(JsonEntryText, MatchesThePrettyRecordForAnyContent) {
    auto tricky = [](auto change) {
        auto e = sample_entry();
        change(e);
        return e;
    };
    const LogEntry entries[] = {
        sample_entry(),
        tricky([](LogEntry& e) { e.scaled_value = 123.4; e.units = "kPa"; e.label = "Pressure"; e.scaling_applied = true; }),
        tricky([](LogEntry& e) { e.scaled_value = NAN; e.label = "say \"hi\"\\ \n\t\x01"; }),
        tricky([](LogEntry& e) { e.scaled_value = 1e300; e.formatted_value = "caf\xc3\xa9 \xe2\x82\xac"; }),
        tricky([](LogEntry& e) { e.scaled_value = -0.0; e.job_id = "bad \xff utf8"; e.units = "\x7f"; }),
        tricky([](LogEntry& e) { e.scaled_value = 3.0; e.device_id = 255; e.raw_value = 65535; e.data_format = DataFormat::Ascii; }),
    };
    for (const auto& entry : entries) {
        std::string text;
        append_json_entry(text, entry);
        EXPECT_EQ(text, json::dump_pretty(json::write(entry)));
    }
}
