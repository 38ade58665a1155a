#pragma once
// A JSON value as the strict record readers see it. Read from JSON text it
// keeps every member (duplicates included) and where each value sits, so a
// failure can name its line and column; converted from a parsed value tree it
// carries no positions.

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellorin::json {

using Json = nlohmann::ordered_json;

// The one nesting limit of every JSON text the program reads or writes: a
// top-level array or object is level 1, and no container may lie deeper than
// level 128. Every reader refuses deeper text with kNestingTooDeep and never
// recurses further; every writer refuses a deeper value, so nothing is
// written that could not be read back. 128 levels need a few tens of KiB of
// stack at most, far below what any thread of the program has.
inline constexpr std::size_t kMaxNestingDepth = 128;
inline constexpr const char* kNestingTooDeep = "JSON nested deeper than 128 levels";

// A value that a writer refused because it is nested deeper than the limit.
class NestingError : public std::runtime_error {
public:
    NestingError() : std::runtime_error(kNestingTooDeep) {}
};

struct Position {
    std::size_t line = 0;
    std::size_t column = 0;
};

// A failed read: the reader's text, and where in the text it happened.
class ReadError : public std::exception {
public:
    explicit ReadError(std::string message, std::optional<Position> at = std::nullopt);
    const std::string& message() const noexcept { return message_; }
    const std::optional<Position>& position() const noexcept { return position_; }
    void set_position_if_unset(std::optional<Position> at);
    const char* what() const noexcept override { return text_.c_str(); }

private:
    void render();
    std::string message_;
    std::optional<Position> position_;
    std::string text_;
};

struct Node {
    enum class Type : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
    struct Member;

    Type type = Type::Null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0;
    std::string string;
    std::vector<Node> items;
    std::vector<Member> members;

    // Positions, only for nodes read from text.
    bool positioned = false;
    Position start;  // first character
    Position end;    // last character

    bool is_container() const { return type == Type::Array || type == Type::Object; }
};

struct Node::Member {
    std::string key;
    Node value;
    Position key_end;  // the closing quote of the key
};

// Parses JSON text strictly (one value, optional surrounding whitespace).
// Syntax failures throw ReadError with the reader's wording and position.
Node parse_text(std::string_view text);

// Parses JSON text into a value tree (bridge messages, request bodies): the
// nesting is checked first (ReadError kNestingTooDeep with its position), then
// the text is parsed; nothing when it is not JSON.
std::optional<Json> parse_value_text(std::string_view text);

// Throws ReadError(kNestingTooDeep, position) when an array or object in the
// text lies deeper than kMaxNestingDepth. Strings are skipped; the text need
// not be valid JSON otherwise (the parser that follows judges that).
void check_nesting(std::string_view text);

// Converts a parsed value tree (command arguments) to a node without
// positions; a tree nested deeper than the limit throws ReadError.
Node from_value(const Json& value);

// A node back to a value tree (for members kept as free JSON).
Json to_value(const Node& node);

// The shortest text that reads back as v, always marked as a float: "1.0",
// "0.1", "1e20", "1.5e-7" (plain notation from 1e-5 up to 1e16).
std::string shortest_float_text(double v);

// A text as a failure quotes it: whole up to 64 bytes, otherwise its first
// 64 bytes (whole characters) followed by "... (N bytes)", so a huge value
// never comes back whole in an error.
std::string excerpt(std::string_view text);

// How a node reads in "invalid type" failures: "integer `5`", "string \"x\"", "map", ...
std::string describe(const Node& node);

// The position a failure about this node is reported at.
std::optional<Position> failure_position(const Node& node);

}  // namespace pellorin::json
