/*
 * Declares DrellisError, the exception whose Kind variant holds one struct per error family, each
 * carrying the fields its display text uses. The text is built once in the constructor and stored,
 * so what() and text() return the same string without formatting it again.
 */
#pragma once
// The one error type of the service layer. Services throw it; command
// handlers answer with its display text (what()) and nothing else.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace pellorin {

class DrellisError : public std::exception {
public:
    struct Connection { std::string device, message; std::optional<std::uint32_t> error_code; };
    struct Protocol { std::uint8_t function_code, exception_code; std::string message; std::optional<std::string> device; };
    struct Configuration { std::string field, message; std::optional<std::string> provided; };
    struct System { std::string component, message; std::optional<std::string> source; };
    struct Data { std::string operation, message; std::optional<std::uint16_t> register_address; };
    struct Polling { std::string job_id, message; std::uint32_t retries; };
    struct Workspace { std::string workspace, operation, message; };
    struct Timeout { std::string operation; std::uint64_t duration_ms; std::optional<std::string> details; };
    // Printed as "first-second" after the message when present.
    struct Scan { std::string operation, message; std::optional<std::pair<std::uint8_t, std::uint8_t>> range; };
    struct Chart { std::string chart, operation, message; };

    // Declaration order is the order of the kinds' tags (0 to 9).
    using Kind = std::variant<Connection, Protocol, Configuration, System, Data, Polling, Workspace,
                              Timeout, Scan, Chart>;

    // Formats the display text at once; the kind cannot change afterwards, so the text always
    // matches kind().
    explicit DrellisError(Kind kind);

    static DrellisError connection(std::string device, std::string message,
                                   std::optional<std::uint32_t> error_code = std::nullopt);
    static DrellisError configuration(std::string field, std::string message,
                                      std::optional<std::string> provided = std::nullopt);
    static DrellisError system(std::string component, std::string message,
                               std::optional<std::string> source = std::nullopt);

    const Kind& kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    // Must stay declared before text_, because the constructor builds text_ from kind_.
    Kind kind_;
    std::string text_;
};

// Used by the constructor, and can also render a Kind without creating an error.
std::string display_text(const DrellisError::Kind& kind);

}  // namespace pellorin
