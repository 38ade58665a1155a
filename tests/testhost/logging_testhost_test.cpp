// Data logging through the running test host: rows reach their files within
// the flush interval without a further row, and every way the host ends
// closes every logger first, also while clients are logging.

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "json/record.hpp"
#include "support/log_files.hpp"
#include "support/testhost_process.hpp"

using namespace pellorin;
using namespace pellorin::testing;

namespace {

void create_logger(TesthostProcess& host, const std::string& id, EnhancedLoggingConfig config, const std::string& job) {
    config.buffer_size = 1 << 20;
    auto created = host.invoke("create_data_logger",
                               json::dump_compact(json::Json{{"loggerId", id}, {"config", json::write(config)}}));
    ASSERT_TRUE(created.body.contains("ok")) << created.body.dump();
    auto assigned = host.invoke("assign_job_to_logger", json::dump_compact(json::Json{{"jobId", job}, {"loggerId", id}}));
    ASSERT_TRUE(assigned.body.contains("ok")) << assigned.body.dump();
}

// The JSON logger "json" and the CSV logger "csv" in the folder "logs", each
// taking the job of its name; an hour between flushes, so that only closing
// them writes their rows out. Answers the folder.
std::filesystem::path create_json_and_csv_loggers(TesthostProcess& host) {
    const auto folder = host.working_dir() / "logs";
    auto config = sample_config(folder.string(), LogFormat::Json);
    config.auto_flush_interval = json::Duration{3600, 0};
    create_logger(host, "json", config, "json");
    config.format = LogFormat::Csv;
    create_logger(host, "csv", config, "csv");
    return folder;
}

TesthostProcess::Response log_row(TesthostProcess& host, const std::string& job, std::uint16_t address,
                                  const std::string& value = "42") {
    LogRegisterDataRequest request;
    request.job_id = job;
    request.connection_id = "conn1";
    request.device_id = 1;
    request.register_type = "holding_registers";
    request.register_value = sample_value(address, value);
    return host.invoke("log_register_data_command", json::dump_compact(json::Json{{"request", json::write(request)}}));
}

void log_rows(TesthostProcess& host, const std::string& job, int rows) {
    for (int i = 0; i < rows; ++i) {
        auto logged = log_row(host, job, static_cast<std::uint16_t>(i));
        ASSERT_TRUE(logged.body.contains("ok")) << logged.body.dump();
    }
}

// The ways the host ends: its stop signals, close_app, and a close of the main
// window with no page to ask (the page gone).
const struct {
    const char* name;
    std::function<void(TesthostProcess&)> stop;
} kStops[] = {
    {"SIGTERM", [](TesthostProcess& host) { ASSERT_EQ(::kill(host.pid(), SIGTERM), 0); }},
    {"SIGINT", [](TesthostProcess& host) { ASSERT_EQ(::kill(host.pid(), SIGINT), 0); }},
    {"SIGHUP", [](TesthostProcess& host) { ASSERT_EQ(::kill(host.pid(), SIGHUP), 0); }},
    {"close_app", [](TesthostProcess& host) { host.invoke("close_app"); }},
    {"main window closed", [](TesthostProcess& host) {
         httplib::Client client("127.0.0.1", host.port());
         client.Post("/__test/close/main", "", "application/json");
     }},
};

}  // namespace

TEST(TesthostLogging, RowsReachTheFileWithinTheFlushIntervalWithoutAFurtherRow) {
    TesthostProcess host;
    const auto folder = host.working_dir() / "logs";
    auto config = sample_config(folder.string());
    config.auto_flush_interval = json::Duration{1, 0};
    create_logger(host, "a", config, "job1");
    log_rows(host, "job1", 10);
    // Room for a loaded machine: the interval is 1 s; a timer that never fires fails in 6 s.
    EXPECT_EQ(wait_for_lines(folder / "log.csv", 11, std::chrono::seconds(6)), 11u);
}

TEST(TesthostLogging, EveryWayOutClosesEveryLoggerBeforeTheHostEnds) {
    for (const auto& stop : kStops) {
        SCOPED_TRACE(stop.name);
        TesthostProcess host;
        const auto folder = create_json_and_csv_loggers(host);
        log_rows(host, "json", 5);
        log_rows(host, "csv", 5);

        stop.stop(host);
        EXPECT_EQ(host.wait_for_exit(10000), 0);
        json::Json entries;
        EXPECT_NO_THROW(entries = json::Json::parse(read_file(folder / "log.json")));
        EXPECT_EQ(entries.size(), 5u);
        EXPECT_EQ(lines_of(folder / "log.csv"), 6u);
    }
}

// Clients keep logging while the program is stopped, each way it can be:
// every row answered "ok" is in its file, no refused row is, and
// the JSON log is one whole array. Each row carries a value of its own.
TEST(TesthostLogging, RowsInFlightAtAStopAreWrittenOrRefused) {
    for (const auto& stop : kStops) {
        SCOPED_TRACE(stop.name);
        TesthostProcess host;
        const auto folder = create_json_and_csv_loggers(host);

        const auto refusal = [](const std::string& id) {
            return "System error in LoggingService: Logger '" + id + "' is closed: the program is closing";
        };
        struct Outcomes {
            std::set<std::string> acknowledged, refused;
            std::set<std::string> refusals;  // the error texts
        };
        constexpr int kClients = 6;
        std::vector<Outcomes> outcomes(kClients);
        std::atomic<int> acknowledged{0};
        std::vector<std::thread> clients;
        for (int client = 0; client < kClients; ++client) {
            clients.emplace_back([&, client] {
                auto& mine = outcomes[static_cast<std::size_t>(client)];
                const std::string job = client % 2 ? "csv" : "json";
                for (int i = 0; i < 100000; ++i) {
                    const auto value = "v" + std::to_string(client) + "_" + std::to_string(i);
                    auto answer = log_row(host, job, static_cast<std::uint16_t>(i), value);
                    if (answer.status == 0) return;  // the program has ended: the row may or may not be there
                    if (answer.body.contains("ok")) {
                        mine.acknowledged.insert(value);
                        ++acknowledged;
                    } else {
                        mine.refused.insert(value);
                        mine.refusals.insert(answer.body.value("error", ""));
                    }
                }
            });
        }
        for (int waited = 0; acknowledged < 300 && waited < 6000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop.stop(host);
        EXPECT_EQ(host.wait_for_exit(10000), 0);
        for (auto& client : clients) client.join();

        json::Json entries;
        EXPECT_NO_THROW(entries = json::Json::parse(read_file(folder / "log.json")));
        auto on_disk = tagged_values(folder / "log.json", "v");
        EXPECT_EQ(entries.size(), on_disk.size());
        on_disk.merge(tagged_values(folder / "log.csv", "v"));
        Outcomes all;
        for (auto& mine : outcomes) {
            all.acknowledged.merge(mine.acknowledged);
            all.refused.merge(mine.refused);
            all.refusals.merge(mine.refusals);
        }
        EXPECT_EQ(not_on_disk_times(all.acknowledged, on_disk, 1), std::vector<std::string>{}) << "acknowledged";
        EXPECT_EQ(not_on_disk_times(all.refused, on_disk, 0), std::vector<std::string>{}) << "refused";
        for (const auto& text : all.refusals)
            EXPECT_TRUE(text == refusal("json") || text == refusal("csv")) << text;
    }
}

// Clients keep the service busy with clean-ups of a large log folder when the
// host is stopped: the stop still closes every logger (new commands are
// refused, a clean-up under way stops), so the rows answered ok are in the file.
TEST(TesthostLogging, AStopWhileQueriesKeepTheServiceBusyStillClosesEveryLogger) {
    TesthostProcess host;
    const auto folder = host.working_dir() / "logs";
    std::filesystem::create_directories(folder);
    // Look-alikes of the logger's own names, old enough for a clean-up to read each.
    for (int i = 0; i < 5000; ++i) {
        const auto path = folder / ("log_20230101_000000_" + std::to_string(i) + ".json");
        write_file(path, "x");
        std::filesystem::last_write_time(path, std::filesystem::file_time_type{});
    }
    auto config = sample_config(folder.string(), LogFormat::Json);
    config.auto_flush_interval = json::Duration{3600, 0};
    create_logger(host, "json", config, "json");
    log_rows(host, "json", 5);

    std::atomic<int> cleanups{0};
    std::vector<std::thread> cleaners;
    for (int i = 0; i < 4; ++i)
        cleaners.emplace_back([&] {
            while (host.invoke("cleanup_old_log_files", R"({"retentionDays":0})").status != 0) ++cleanups;
        });
    while (cleanups < 8) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
    EXPECT_EQ(host.wait_for_exit(40000), 0);
    for (auto& cleaner : cleaners) cleaner.join();
    json::Json entries;
    EXPECT_NO_THROW(entries = json::Json::parse(read_file(folder / "log.json")));
    EXPECT_EQ(entries.size(), 5u);
}
