#include "app/logging_commands.hpp"

#include <future>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "app/commands.hpp"
#include "logging_service/logging_service.hpp"

namespace pellorin::app {

namespace {

// Once the program is closing, a command would only hold the loggers' close
// back (a stream of queries can keep it out for good): it is refused at once.
RwLocked<LoggingService>& service_of(Invocation& call) {
    if (call.state.logging_closing.stop_requested()) throw LoggingService::closing_error();
    return *call.state.logging_service;
}

}  // namespace

void register_logging_commands(CommandTable& table) {
    table.add("create_data_logger", [](Invocation& call) -> Json {
        auto logger_id = call.arg<std::string>("loggerId");
        auto config = call.arg<EnhancedLoggingConfig>("config");
        auto answer = fmt::format("Logger '{}' created successfully", logger_id);
        // A logger replaced writes out its rows first without holding up the others' rows.
        service_of(call).read([&](LoggingService& s) { s.flush_logger(logger_id); });
        service_of(call).write([&](LoggingService& s) { s.create_logger(std::move(logger_id), std::move(config)); });
        return answer;
    });

    table.add("update_logger_config", [](Invocation& call) -> Json {
        auto logger_id = call.arg<std::string>("loggerId");
        auto config = call.arg<EnhancedLoggingConfig>("config");
        service_of(call).read([&](LoggingService& s) { s.flush_logger(logger_id); });
        service_of(call).write([&](LoggingService& s) { s.update_logger_config(logger_id, std::move(config)); });
        return fmt::format("Logger '{}' configuration updated", logger_id);
    });

    table.add("remove_data_logger", [](Invocation& call) -> Json {
        auto logger_id = call.arg<std::string>("loggerId");
        service_of(call).read([&](LoggingService& s) { s.flush_logger(logger_id); });
        service_of(call).write([&](LoggingService& s) { s.remove_logger(logger_id); });
        return fmt::format("Logger '{}' removed successfully", logger_id);
    });

    table.add("list_data_loggers", [](Invocation& call) -> Json {
        auto ids = service_of(call).read([](LoggingService& s) { return s.logger_ids(); });
        return json::write(ids);
    });

    table.add("assign_job_to_logger", [](Invocation& call) -> Json {
        auto job_id = call.arg<std::string>("jobId");
        auto logger_id = call.arg<std::string>("loggerId");
        auto answer = fmt::format("Job '{}' assigned to logger '{}'", job_id, logger_id);
        service_of(call).write([&](LoggingService& s) { s.assign_job_to_logger(std::move(job_id), std::move(logger_id)); });
        return answer;
    });

    table.add("unassign_job_from_logger", [](Invocation& call) -> Json {
        auto job_id = call.arg<std::string>("jobId");
        service_of(call).write([&](LoggingService& s) { s.unassign_job(job_id); });
        return fmt::format("Job '{}' unassigned from logger", job_id);
    });

    // A row goes on while the program is closing: it is written by the close,
    // or refused after it with the name of its logger. Rows share the
    // service; each waits for its own logger's file work only.
    table.add("log_register_data_command", [](Invocation& call) -> Json {
        auto request = call.arg<LogRegisterDataRequest>("request");
        call.state.logging_service->read([&](LoggingService& s) {
            LogEntryParams params{std::move(request.job_id), std::move(request.connection_id), request.device_id,
                                  std::move(request.register_type), request.scaling_applied, request.scaled_value,
                                  std::move(request.units), std::move(request.label)};
            const auto job_id = params.job_id;
            s.log_register_data(job_id, request.register_value, std::move(params));
        });
        return "Data logged successfully";
    });

    // The monitoring updates a session owes in one call (LoggedUpdate): a
    // round trip per update cannot keep up on a busy machine. Each update's
    // rows go to the logger it names. Answers for each update null, or the
    // error of the update when it is malformed (nothing of it written) or of
    // its first row that fails (its rows before that one are written); the
    // other updates are written all the same. Rows go on while the program is
    // closing, as single rows do.
    table.add("log_register_data_batch", [](Invocation& call) -> Json {
        const auto& items = call.list_arg("updates");
        Json answers = Json::array();
        call.state.logging_service->read([&](LoggingService& s) {
            for (std::size_t u = 0; u < items.size(); ++u) {
                try {
                    s.log_update(call.item_arg<LoggedUpdate>("updates", u, items[u]));
                    answers.push_back(nullptr);
                } catch (const std::exception& e) {
                    answers.push_back(e.what());
                }
            }
        });
        return answers;
    });

    table.add("flush_all_loggers", [](Invocation& call) -> Json {
        service_of(call).read([](LoggingService& s) { s.flush_all(); });
        return "All loggers flushed successfully";
    });

    table.add("get_logging_stats", [](Invocation& call) -> Json {
        auto stats = service_of(call).read([](LoggingService& s) { return s.logging_stats(); });
        return json::write(stats);
    });

    table.add("cleanup_old_log_files", [](Invocation& call) -> Json {
        auto retention_days = call.arg<std::uint32_t>("retentionDays");
        auto deleted = service_of(call).read([&](LoggingService& s) {
            return s.cleanup_old_files(retention_days, call.state.logging_closing.get_token());
        });
        return json::write(deleted);
    });

    table.add("export_log_data", [](Invocation& call) -> Json {
        auto source = call.path_arg("sourceFilePath");
        auto target = call.path_arg("targetFilePath");
        auto format = call.arg<LogFormat>("targetFormat");
        auto filter = call.optional_arg<ExportFilter>("filterOptions");
        LoggingService::export_data(source.native(), target.native(), format, filter);
        return "Data exported successfully";
    });
}

void close_all_loggers(AppState& state, std::chrono::milliseconds bound) {
    auto service = state.logging_service;
    if (!service) return;
    state.logging_closing.request_stop();
    // The closing runs on a thread of its own so a lock held elsewhere cannot keep the program from ending.
    auto done = std::make_shared<std::promise<void>>();
    auto closed = done->get_future();
    std::thread([service, done] {
        service->read([](LoggingService& s) { s.close_all(); });
        done->set_value();
    }).detach();
    closed.wait_for(bound);
}

}  // namespace pellorin::app
