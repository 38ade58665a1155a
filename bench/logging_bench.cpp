// Rows per second through the log_register_data_command handler itself
// (argument reading, lock, entry, rotation check, file check, row or JSON
// text, buffered write) into CSV and JSON loggers, next to a bare buffered
// fwrite of the same bytes as the anchor.

#include "app/commands.hpp"
#include "run_command.hpp"
#include "logging_service/logging_service.hpp"

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

using namespace pellorin;

namespace {

struct BenchFolder {
    BenchFolder() {
        std::random_device rd;
        path = std::filesystem::temp_directory_path() / ("pellorin-logging-bench-" + std::to_string(rd()));
        std::filesystem::create_directories(path);
    }
    ~BenchFolder() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

LogRegisterDataRequest sample_request(std::uint16_t address) {
    LogRegisterDataRequest r;
    r.job_id = "session-1";
    r.connection_id = "192.168.1.10:502";
    r.device_id = 1;
    r.register_type = "holding_registers";
    r.register_value.address = address;
    r.register_value.raw_value = 1234;
    r.register_value.formatted_value = "1234";
    r.register_value.format = DataFormat::UInt16;
    r.register_value.timestamp = std::chrono::system_clock::now();
    r.register_value.quality = DataQuality::Good;
    r.scaling_applied = true;
    r.scaled_value = 123.4;
    r.units = "kPa";
    r.label = "Pressure";
    return r;
}

EnhancedLoggingConfig bench_config(const std::filesystem::path& folder, LogFormat format, std::uint64_t buffer) {
    EnhancedLoggingConfig c;
    c.enabled = true;
    c.format = format;
    c.delimiter = ",";
    c.include_date = true;
    c.include_time = true;
    c.include_milliseconds = true;
    c.base_file_path = folder.string();
    c.filename = "bench";
    c.buffer_size = buffer;
    c.auto_flush_interval = json::Duration{5, 0};
    return c;
}

// The bytes one logged value adds to the file.
std::string row_bytes(const LogRegisterDataRequest& r, const EnhancedLoggingConfig& config) {
    LogEntryParams params{r.job_id, r.connection_id, r.device_id, r.register_type, r.scaling_applied, r.scaled_value, r.units, r.label};
    auto entry = LogEntry::from_register(params, r.register_value);
    if (config.format == LogFormat::Json) return ",\n  " + json::dump_pretty(json::write(entry));
    std::string row;
    append_csv_row(row, entry, config);
    return row;
}

using bench::run_command;

void BM_LogCommand(benchmark::State& state) {
    auto format = static_cast<LogFormat>(state.range(0));
    BenchFolder folder;
    auto config = bench_config(folder.path, format, static_cast<std::uint64_t>(state.range(1)));
    app::AppState app_state;
    app_state.logging_service = std::make_shared<RwLocked<LoggingService>>();
    const auto table = app::build_command_table();
    const bool ready =
        run_command(table, "create_data_logger", {{"loggerId", "logger"}, {"config", json::write(config)}}, app_state).ok &&
        run_command(table, "assign_job_to_logger", {{"jobId", "session-1"}, {"loggerId", "logger"}}, app_state).ok;
    if (!ready) {
        state.SkipWithError("logger not set up");
        return;
    }
    bench::ArgumentCopies args(app::Json{{"request", json::write(sample_request(0))}});
    for (auto _ : state) {
        auto answer = run_command(table, "log_register_data_command", args.next(state), app_state);
        if (!answer.ok) state.SkipWithError("log_register_data_command failed");
        benchmark::DoNotOptimize(answer);
    }
    app_state.logging_service->write([](LoggingService& s) { s.close_all(); });
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * row_bytes(sample_request(0), config).size()));
}

void BM_BareFwrite(benchmark::State& state) {
    auto format = static_cast<LogFormat>(state.range(0));
    BenchFolder folder;
    auto config = bench_config(folder.path, format, static_cast<std::uint64_t>(state.range(1)));
    const std::string row = row_bytes(sample_request(0), config);
    std::FILE* file = std::fopen((folder.path / "bare").c_str(), "ab");
    std::setvbuf(file, nullptr, _IOFBF, static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) std::fwrite(row.data(), 1, row.size(), file);
    std::fclose(file);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * row.size()));
}

// The metadata query of the open file's path that every entry makes to notice a
// deleted or moved file: the floor under the service path.
void BM_StatLogPath(benchmark::State& state) {
    BenchFolder folder;
    auto path = folder.path / "bench.csv";
    std::fclose(std::fopen(path.c_str(), "ab"));
    struct stat info {};
    for (auto _ : state) benchmark::DoNotOptimize(::stat(path.c_str(), &info));
    state.SetItemsProcessed(state.iterations());
}

// A logger continuing the CSV log it finds: its opening (the header and the
// state of the rows' end checked), one row and the close. Arg: the log's size
// in bytes, of real rows; the log is written once per run and removed after.
void BM_OpenLog(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    BenchFolder folder;
    auto config = bench_config(folder.path, LogFormat::Csv, 64 << 10);
    config.rotation = RotationPolicy{};  // one file, continued at every opening
    {
        std::string chunk;
        append_csv_header(chunk, config);
        const std::string row = row_bytes(sample_request(0), config);
        std::FILE* file = std::fopen((folder.path / "bench.csv").c_str(), "wb");
        // The header once; a chunk of whole rows repeats after it.
        std::fwrite(chunk.data(), 1, chunk.size(), file);
        std::size_t written = chunk.size();
        chunk.clear();
        if (size >= (std::size_t{1} << 20)) {
            while (chunk.size() < (std::size_t{1} << 20)) chunk += row;
            for (; written + chunk.size() <= size; written += chunk.size()) std::fwrite(chunk.data(), 1, chunk.size(), file);
            chunk.clear();
        }
        while (written + chunk.size() < size) chunk += row;
        std::fwrite(chunk.data(), 1, chunk.size(), file);
        std::fclose(file);
    }
    for (auto _ : state) {
        auto logger = create_logger(config);
        logger->write_entry(LogEntry::from_register(
            LogEntryParams{"session-1", "192.168.1.10:502", 1, "holding_registers", false, std::nullopt, std::nullopt,
                           std::nullopt},
            sample_request(0).register_value));
        logger->close();
        if (!std::filesystem::exists(folder.path / "bench.csv") || std::filesystem::exists(folder.path / "bench_1.csv"))
            state.SkipWithError("the log was not continued");
    }
    state.SetItemsProcessed(state.iterations());
}

void formats_and_buffers(benchmark::internal::Benchmark* b) {
    b->ArgNames({"format", "buffer"});
    for (auto format : {LogFormat::Csv, LogFormat::Json})
        for (std::int64_t buffer : {8 << 10, 64 << 10}) b->Args({static_cast<std::int64_t>(format), buffer});
}

}  // namespace

BENCHMARK(BM_LogCommand)->Apply(formats_and_buffers);
BENCHMARK(BM_BareFwrite)->Apply(formats_and_buffers);
BENCHMARK(BM_StatLogPath);
BENCHMARK(BM_OpenLog)->ArgName("bytes")->Arg(64 << 10)->Arg(std::int64_t{1} << 30)->Unit(benchmark::kMicrosecond);
