/*
 * Renders each DrellisError kind as one line of display text, and builds the error with that text
 * fixed at construction. display_text visits the variant with one lambda per alternative, and each
 * optional field adds a bracketed suffix only when it is set. The three named factories cover
 * Connection, Configuration and System; other kinds are built through the Kind constructor.
 */
#include "models/errors.hpp"

#include <fmt/format.h>

namespace pellorin {
namespace {

// Merges the lambdas into one callable for std::visit; an alternative without a handler makes the
// visit fail to compile.
template <class... Ts> struct overloaded : Ts... { using Ts::operator()...; };

}  // namespace

std::string display_text(const DrellisError::Kind& kind) {
    using E = DrellisError;
    return std::visit(overloaded{
        [](const E::Connection& e) {
            auto s = fmt::format("Connection error for device '{}': {}", e.device, e.message);
            // Appended only when set, for example " (Error code: 5)".
            if (e.error_code) s += fmt::format(" (Error code: {})", *e.error_code);
            return s;
        },
        [](const E::Protocol& e) {
            // Codes print as two uppercase hex digits: function 3 with exception 2 gives "Function
            // 0x03, Exception 0x02".
            auto s = fmt::format("Modbus protocol error - Function 0x{:02X}, Exception 0x{:02X}: {}",
                                 e.function_code, e.exception_code, e.message);
            if (e.device) s += fmt::format(" (Device: {})", *e.device);
            return s;
        },
        [](const E::Configuration& e) {
            auto s = fmt::format("Configuration error in field '{}': {}", e.field, e.message);
            if (e.provided) s += fmt::format(" (Provided: '{}')", *e.provided);
            return s;
        },
        [](const E::System& e) {
            auto s = fmt::format("System error in {}: {}", e.component, e.message);
            if (e.source) s += fmt::format(" (Source: {})", *e.source);
            return s;
        },
        [](const E::Data& e) {
            auto s = fmt::format("Data error during {}: {}", e.operation, e.message);
            if (e.register_address) s += fmt::format(" (Register: {})", *e.register_address);
            return s;
        },
        [](const E::Polling& e) {
            // Polling, Workspace and Chart have no optional parts, so each is a single format.
            return fmt::format("Polling error for job '{}': {} (Retries: {})", e.job_id, e.message, e.retries);
        },
        [](const E::Workspace& e) {
            return fmt::format("Workspace error in '{}' during {}: {}", e.workspace, e.operation, e.message);
        },
        [](const E::Timeout& e) {
            auto s = fmt::format("Timeout during {} after {}ms", e.operation, e.duration_ms);
            if (e.details) s += fmt::format(" ({})", *e.details);
            return s;
        },
        [](const E::Scan& e) {
            auto s = fmt::format("Scan error during {}: {}", e.operation, e.message);
            // Example: range {1, 247} adds " (Range: 1-247)"; fmt prints uint8_t values as
            // numbers.
            if (e.range) s += fmt::format(" (Range: {}-{})", e.range->first, e.range->second);
            return s;
        },
        [](const E::Chart& e) {
            return fmt::format("Chart error in '{}' during {}: {}", e.chart, e.operation, e.message);
        },
    }, kind);
}

// text_ is formatted from kind_ after the move, which works because kind_ is declared before text_
// and is therefore initialised first.
DrellisError::DrellisError(Kind kind) : kind_(std::move(kind)), text_(display_text(kind_)) {}

DrellisError DrellisError::connection(std::string device, std::string message,
                                      std::optional<std::uint32_t> error_code) {
    return DrellisError(Connection{std::move(device), std::move(message), error_code});
}

DrellisError DrellisError::configuration(std::string field, std::string message,
                                         std::optional<std::string> provided) {
    return DrellisError(Configuration{std::move(field), std::move(message), std::move(provided)});
}

DrellisError DrellisError::system(std::string component, std::string message,
                                  std::optional<std::string> source) {
    return DrellisError(System{std::move(component), std::move(message), std::move(source)});
}

}  // namespace pellorin
