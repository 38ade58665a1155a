// Data logging through the running test host: rows reach their files within
// the flush interval without a further row, and a stop by signal closes every
// logger as close_app does.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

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

void log_rows(TesthostProcess& host, const std::string& job, int rows) {
    for (int i = 0; i < rows; ++i) {
        LogRegisterDataRequest request;
        request.job_id = job;
        request.connection_id = "conn1";
        request.device_id = 1;
        request.register_type = "holding_registers";
        request.register_value = sample_value(static_cast<std::uint16_t>(i));
        auto logged = host.invoke("log_register_data_command",
                                  json::dump_compact(json::Json{{"request", json::write(request)}}));
        ASSERT_TRUE(logged.body.contains("ok")) << logged.body.dump();
    }
}

}  // namespace

TEST(TesthostLogging, RowsReachTheFileWithinTheFlushIntervalWithoutAFurtherRow) {
    TesthostProcess host;
    const auto folder = host.working_dir() / "logs";
    auto config = sample_config(folder.string());
    config.auto_flush_interval = json::Duration{1, 0};
    create_logger(host, "a", config, "job1");
    log_rows(host, "job1", 10);
    EXPECT_EQ(wait_for_lines(folder / "log.csv", 11), 11u);
}

TEST(TesthostLogging, AStopSignalClosesEveryLoggerBeforeTheHostEnds) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        TesthostProcess host;
        const auto folder = host.working_dir() / "logs";
        auto config = sample_config(folder.string(), LogFormat::Json);
        config.auto_flush_interval = json::Duration{3600, 0};
        create_logger(host, "json", config, "job1");
        config.format = LogFormat::Csv;
        create_logger(host, "csv", config, "job2");
        log_rows(host, "job1", 5);
        log_rows(host, "job2", 5);

        ASSERT_EQ(::kill(host.pid(), sig), 0);
        EXPECT_EQ(host.wait_for_exit(10000), 0);
        json::Json entries;
        EXPECT_NO_THROW(entries = json::Json::parse(read_file(folder / "log.json")));
        EXPECT_EQ(entries.size(), 5u);
        EXPECT_EQ(lines_of(folder / "log.csv"), 6u);
    }
}
