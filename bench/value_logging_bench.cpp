// What the program spends on a logged value: the text of a call parsed and
// its rows written into a CSV log (a buffer the size the page's loggers
// use), per row. An update of 125 registers as the page sends it in a batch
// (the fields its rows share once, each row a short list), against the same
// rows as single requests, each carrying every field.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/commands.hpp"
#include "app/dispatcher.hpp"
#include "logging_service/logging_service.hpp"
#include "support/fake_app_handle.hpp"
#include "support/log_files.hpp"

namespace {

using namespace pellorin;
using namespace pellorin::app;

// Rows per measured update; each benchmark divides its time and its request text by this, so both
// figures are per row.
constexpr int kRegisters = 125;

// A logging service with one CSV logger, "bench", bound to job "s1", driven through the same
// command table the program builds; each benchmark makes its own, so its log lives in its own
// scratch folder.
struct Logging {
    testing::ScratchDir dir;
    AppState state;
    CommandTable table = build_command_table();
    Logging() {
        state.app = std::make_shared<testing::FakeAppHandle>();
        state.logging_service = std::make_shared<RwLocked<LoggingService>>();
        // Doubled braces are literal braces for fmt::format; only the single {} takes the scratch
        // folder path. The logger has a 65536-byte buffer and no rotation.
        call("create_data_logger",
             fmt::format(R"({{"loggerId":"bench","config":{{"enabled":true,"format":"Csv","delimiter":",",)"
                         R"("include_timestamp":true,"include_date":true,"include_time":true,"include_milliseconds":true,)"
                         R"("rotation":"None","base_file_path":"{}","filename":"bench","buffer_size":65536,)"
                         R"("auto_flush_interval":{{"secs":1,"nanos":0}}}}}})",
                         dir.str()));
        // The single requests name job s1 and no logger, so this binding ties that job to the
        // bench logger.
        call("assign_job_to_logger", R"({"jobId":"s1","loggerId":"bench"})");
    }
    // Runs a handler synchronously on this thread, without the dispatcher's worker pool; a failed
    // answer throws its error JSON, so the benchmark stops instead of timing an error path.
    void call(const std::string& name, const std::string& args) {
        auto answer = run_handler(*table.find(name), name, Json::parse(args), state);
        if (!answer.ok) throw std::runtime_error(answer.value.dump());
    }
};

void BM_BatchOfOneUpdate(benchmark::State& state) {
    Logging logging;
    std::string rows;
    // Builds "[0,1000],[1,1001],…,[124,1124]", with a comma before every row but the first.
    for (int i = 0; i < kRegisters; ++i) rows += fmt::format("{}[{},{}]", i ? "," : "", i, 1000 + i);
    // One update in which the shared fields appear once and the 125 rows are bare [address,value]
    // pairs.
    const auto text = fmt::format(
        R"({{"updates":[{{"logger":"bench","job_id":"s1","connection_id":"127.0.0.1:502","device_id":1,)"
        R"("register_type":"holding_registers","timestamp":{{"secs_since_epoch":1700000000,"nanos_since_epoch":100000000}},)"
        R"("quality":"Good","rows":[{}]}}]}})",
        rows);
    // Each iteration logs all 125 rows with a single parse and a single call.
    for (auto _ : state) logging.call("log_register_data_batch", text);
    // kIsRate divides rows by elapsed seconds and kInvert turns that into seconds per row: 1000
    // iterations of 125 rows in 0.25 s gives 125000 / 0.25 = 500000 rows/s, inverted 2e-6 s, i.e.
    // 2 µs a row.
    state.counters["us_per_row"] = benchmark::Counter(static_cast<double>(state.iterations() * kRegisters),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Size of the one batch text spread over its rows.
    state.counters["bytes_per_row"] = static_cast<double>(text.size()) / kRegisters;
}

void BM_SingleRequests(benchmark::State& state) {
    Logging logging;
    std::vector<std::string> texts;
    // Texts are built before timing, so formatting stays out of the measurement; each repeats
    // every shared field and carries the value twice, raw and formatted.
    for (int i = 0; i < kRegisters; ++i)
        texts.push_back(fmt::format(
            R"({{"request":{{"job_id":"s1","connection_id":"127.0.0.1:502","device_id":1,"register_type":"holding_registers",)"
            R"("register_value":{{"address":{},"raw_value":{},"formatted_value":"{}","format":"UInt16",)"
            R"("timestamp":{{"secs_since_epoch":1700000000,"nanos_since_epoch":100000000}},"quality":"Good"}},)"
            R"("scaling_applied":false,"scaled_value":null,"units":null,"label":null}}}})",
            i, 1000 + i, 1000 + i));
    // One iteration is 125 calls, so the per-row figures compare directly with the batch.
    for (auto _ : state)
        for (const auto& text : texts) logging.call("log_register_data_command", text);
    // Sum of all 125 texts, the per-row request size to set against the batch's.
    std::size_t bytes = 0;
    for (const auto& text : texts) bytes += text.size();
    state.counters["us_per_row"] = benchmark::Counter(static_cast<double>(state.iterations() * kRegisters),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["bytes_per_row"] = static_cast<double>(bytes) / kRegisters;
}

BENCHMARK(BM_BatchOfOneUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SingleRequests)->Unit(benchmark::kMicrosecond);

}  // namespace
