/*
 * Reads JSON text into a positioned Node tree and converts between Node and the Json library
 * value. Parser walks the text once, tracking line and column so each ReadError names its
 * position. It caps nesting at kMaxNestingDepth and gathers container elements in per-depth
 * scratch buffers before moving them out at exact size. from_value and to_value translate between
 * Node and Json. parse_value_text checks depth with check_nesting before the library parser runs.
 * describe, excerpt and shortest_float_text build the texts used in failure messages.
 */
#include "json/node.hpp"

#include "json/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <fmt/format.h>

namespace pellorin::json {

ReadError::ReadError(std::string message, std::optional<Position> at)
    : message_(std::move(message)), position_(at) {
    // The text is rendered at once, so it is ready without a later call.
    render();
}

// Only the first known position is kept; once one is set, later calls change nothing.
void ReadError::set_position_if_unset(std::optional<Position> at) {
    if (!position_ && at) {
        position_ = at;
        render();
    }
}

void ReadError::render() {
    text_ = position_ ? fmt::format("{} at line {} column {}", message_, position_->line, position_->column)
                      : message_;
}

namespace {

// An int copy so it compares directly with the parser's int depth.
constexpr int kMaxDepth = static_cast<int>(kMaxNestingDepth);

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {
        // Never reallocated while a shallower container holds a reference to its buffer.
        item_stacks_.reserve(kMaxDepth + 2);
        member_stacks_.reserve(kMaxDepth + 2);
    }

    Node parse_document() {
        // The top-level value sits at depth 0; its containers count from 1.
        Node node = parse_value(0);
        skip_whitespace();
        // For example "1 2" fails at the 2.
        if (index_ < text_.size()) fail_at_peek("trailing characters");
        return node;
    }

private:
    std::string_view text_;
    std::size_t index_ = 0;
    // Containers collect their elements in a reused buffer per depth and keep
    // exactly as many: growing each one by doubling left large documents with
    // a third of their tree unused.
    std::vector<std::vector<Node>> item_stacks_;
    std::vector<std::vector<Node::Member>> member_stacks_;

    template <class T>
    static std::vector<T>& scratch(std::vector<std::vector<T>>& stacks, int depth) {
        // Only the outer vector grows. The buffer is cleared but keeps its capacity for the next
        // container at this depth.
        if (stacks.size() <= static_cast<std::size_t>(depth)) stacks.resize(static_cast<std::size_t>(depth) + 1);
        auto& buffer = stacks[static_cast<std::size_t>(depth)];
        buffer.clear();
        return buffer;
    }

    template <class T>
    static void move_exactly(std::vector<T>& from, std::vector<T>& to) {
        // The empty destination asks for exactly as many elements as were collected. The source is
        // cleared afterwards for reuse by sibling containers.
        to.reserve(from.size());
        std::move(from.begin(), from.end(), std::back_inserter(to));
        from.clear();
    }
    // Lines count from 1; line_start_ is the index where the current line begins.
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;

    // Position of the last consumed character, and of the next one.
    Position consumed() const { return {line_, index_ - line_start_}; }
    Position peeked() const { return {line_, std::min(index_ + 1, text_.size()) - line_start_}; }

    [[noreturn]] void fail(const char* message) { throw ReadError(message, consumed()); }
    [[noreturn]] void fail_at_peek(const char* message) { throw ReadError(message, peeked()); }

    bool at_end() const { return index_ >= text_.size(); }
    // Callers check at_end() first; peek has no bound check.
    char peek() const { return text_[index_]; }
    // Only eat() advances the line count, so a loop that bumps index_ directly must never pass a
    // newline.
    void eat() {
        if (text_[index_] == '\n') {
            ++line_;
            line_start_ = index_ + 1;
        }
        ++index_;
    }

    // Skips whitespace; answers whether a character follows.
    bool skip_whitespace() {
        while (!at_end()) {
            char c = peek();
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return true;
            eat();
        }
        return false;
    }

    Node parse_value(int depth) {
        if (!skip_whitespace()) fail_at_peek("EOF while parsing a value");
        Node node;
        node.positioned = true;
        // start is the value's first character; end, set after parsing, is its last.
        node.start = peeked();
        char c = peek();
        switch (c) {
            case 'n': parse_ident("null"); node.type = Node::Type::Null; break;
            case 't': parse_ident("true"); node.type = Node::Type::Bool; node.boolean = true; break;
            case 'f': parse_ident("false"); node.type = Node::Type::Bool; node.boolean = false; break;
            case '"':
                eat();
                node.type = Node::Type::String;
                node.string = parse_string_body();
                break;
            case '[': parse_array(node, depth + 1); break;
            case '{': parse_object(node, depth + 1); break;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    parse_number(node);
                } else {
                    fail_at_peek("expected value");
                }
        }
        node.end = consumed();
        return node;
    }

    // The switch has already matched the first letter. A wrong letter is eaten so the error points
    // at it: "nul!" fails at column 4.
    void parse_ident(std::string_view word) {
        eat();
        for (std::size_t i = 1; i < word.size(); ++i) {
            if (at_end()) fail("EOF while parsing a value");
            if (peek() != word[i]) {
                eat();
                fail("expected ident");
            }
            eat();
        }
    }

    void parse_number(Node& node) {
        std::size_t begin = index_;
        bool negative = peek() == '-';
        if (negative) eat();
        if (at_end()) fail("EOF while parsing a value");
        // A leading zero stands alone: "0" and "0.5" pass, "01" fails at the 1.
        if (peek() == '0') {
            eat();
            if (!at_end() && peek() >= '0' && peek() <= '9') fail_at_peek("invalid number");
        } else if (peek() >= '1' && peek() <= '9') {
            while (!at_end() && peek() >= '0' && peek() <= '9') eat();
        } else {
            // A '-' with no digit after it fails on the character that follows.
            eat();
            fail("invalid number");
        }
        bool is_float = false;
        if (!at_end() && peek() == '.') {
            is_float = true;
            eat();
            if (at_end()) fail("EOF while parsing a value");
            if (!(peek() >= '0' && peek() <= '9')) {
                eat();
                fail("invalid number");
            }
            while (!at_end() && peek() >= '0' && peek() <= '9') eat();
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            eat();
            if (!at_end() && (peek() == '+' || peek() == '-')) eat();
            if (at_end()) fail("EOF while parsing a value");
            if (!(peek() >= '0' && peek() <= '9')) {
                eat();
                fail("invalid number");
            }
            while (!at_end() && peek() >= '0' && peek() <= '9') eat();
        }
        std::string_view digits = text_.substr(begin, index_ - begin);
        // Integers try int64 when negative and uint64 otherwise. One that overflows falls through
        // to double: 18446744073709551616 becomes a Float.
        if (!is_float) {
            if (negative) {
                std::int64_t v;
                auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
                if (r.ec == std::errc()) {
                    node.type = Node::Type::Signed;
                    node.signed_value = v;
                    return;
                }
            } else {
                std::uint64_t v;
                auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
                if (r.ec == std::errc()) {
                    node.type = Node::Type::Unsigned;
                    node.unsigned_value = v;
                    return;
                }
            }
        }
        double v = 0;
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (r.ec == std::errc::result_out_of_range) {
            if (std::fabs(v) > 1.0 || v == HUGE_VAL || v == -HUGE_VAL) fail("number out of range");
            v = negative ? -0.0 : 0.0;  // underflow reads as zero
        }
        // Anything non-finite is refused, so a Float node always holds a finite value.
        if (!std::isfinite(v)) fail("number out of range");
        node.type = Node::Type::Float;
        node.float_value = v;
    }

    // Four hex digits, either case, high nibble first: "00e9" gives 0xE9.
    unsigned parse_hex4() {
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) fail("EOF while parsing a string");
            char c = peek();
            eat();
            value <<= 4;
            if (c >= '0' && c <= '9') value |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f') value |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') value |= unsigned(c - 'A' + 10);
            else fail("invalid escape");
        }
        return value;
    }

    static void append_utf8(std::string& out, unsigned cp) {
        // UTF-8 by code point range: 0xE9 becomes C3 A9, since 0xE9 >> 6 is 3 and 0xE9 & 0x3F is
        // 0x29.
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    // After the opening quote; consumes the closing quote.
    std::string parse_string_body() {
        std::string out;
        for (;;) {
            std::size_t run = index_;
            while (!at_end()) {
                unsigned char c = static_cast<unsigned char>(peek());
                // Plain ASCII runs are copied in one append; bumping index_ directly is fine here
                // because a newline (below 0x20) stops the run.
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++index_;
            }
            out.append(text_.substr(run, index_ - run));
            if (at_end()) fail("EOF while parsing a string");
            unsigned char c = static_cast<unsigned char>(peek());
            if (c == '"') {
                eat();
                return out;
            }
            if (c < 0x20) {
                eat();
                fail("control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (c >= 0x80) {
                // A length of 0 is taken as an invalid sequence.
                std::size_t n = utf8_sequence_length(text_, index_);
                if (n == 0) {
                    eat();
                    fail("invalid unicode code point");
                }
                out.append(text_.substr(index_, n));
                // The whole multi-byte character is copied as is; it holds no newline, so line
                // tracking is unaffected.
                index_ += n;
                continue;
            }
            eat();  // backslash
            if (at_end()) fail("EOF while parsing a string");
            char e = peek();
            eat();
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned cp = parse_hex4();
                    if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (at_end()) fail("unexpected end of hex escape");
                        if (peek() != '\\') fail("unexpected end of hex escape");
                        eat();
                        if (at_end() || peek() != 'u') fail("unexpected end of hex escape");
                        eat();
                        unsigned low = parse_hex4();
                        if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(out, cp);
                    break;
                }
                default: fail("invalid escape");
            }
        }
    }

    void parse_array(Node& node, int depth) {
        // Depth is checked before the bracket is eaten, so the error names the bracket itself.
        if (depth > kMaxDepth) fail_at_peek(kNestingTooDeep);
        node.type = Node::Type::Array;
        eat();
        if (!skip_whitespace()) fail_at_peek("EOF while parsing a list");
        if (peek() == ']') {
            eat();
            return;
        }
        // An empty array returns above without touching a buffer. Nested containers take the next
        // depth's buffer, so this one is not overwritten while children are parsed.
        auto& items = scratch(item_stacks_, depth);
        for (;;) {
            items.push_back(parse_value(depth));
            if (!skip_whitespace()) fail_at_peek("EOF while parsing a list");
            if (peek() == ']') {
                eat();
                move_exactly(items, node.items);
                return;
            }
            if (peek() != ',') fail_at_peek("expected `,` or `]`");
            eat();
            if (!skip_whitespace()) fail_at_peek("EOF while parsing a value");
            // "[1,]" is refused at the bracket.
            if (peek() == ']') fail_at_peek("trailing comma");
        }
    }

    void parse_object(Node& node, int depth) {
        if (depth > kMaxDepth) fail_at_peek(kNestingTooDeep);
        node.type = Node::Type::Object;
        eat();
        if (!skip_whitespace()) fail_at_peek("EOF while parsing an object");
        if (peek() == '}') {
            eat();
            return;
        }
        auto& members = scratch(member_stacks_, depth);
        for (;;) {
            if (peek() != '"') fail_at_peek("key must be a string");
            eat();
            Node::Member member;
            member.key = parse_string_body();
            // key_end is the key's closing quote, recorded before the colon.
            member.key_end = consumed();
            if (!skip_whitespace()) fail_at_peek("EOF while parsing an object");
            if (peek() != ':') fail_at_peek("expected `:`");
            eat();
            member.value = parse_value(depth);
            members.push_back(std::move(member));
            if (!skip_whitespace()) fail_at_peek("EOF while parsing an object");
            if (peek() == '}') {
                eat();
                move_exactly(members, node.members);
                return;
            }
            if (peek() != ',') fail_at_peek("expected `,` or `}`");
            eat();
            if (!skip_whitespace()) fail_at_peek("EOF while parsing a value");
            // A comma directly before '}' is refused there.
            if (peek() == '}') fail_at_peek("trailing comma");
        }
    }
};

constexpr std::size_t kExcerptBytes = 64;

// The first kExcerptBytes bytes or fewer, cut between whole characters.
std::string_view excerpt_prefix(std::string_view text) {
    // Texts of 64 bytes or fewer are returned whole.
    if (text.size() <= kExcerptBytes) return text;
    std::size_t end = 0;
    while (end < kExcerptBytes) {
        // An invalid byte counts as one, so the loop always advances.
        const std::size_t n = std::max<std::size_t>(utf8_sequence_length(text, end), 1);
        // A character that would cross the limit is left out: 63 ASCII bytes followed by a 2-byte
        // character gives 63.
        if (end + n > kExcerptBytes) break;
        end += n;
    }
    return text.substr(0, end);
}

std::string cut_note(std::string_view text, std::string_view shown) {
    // A 100-byte text that was cut gets "... (100 bytes)"; an uncut one gets nothing.
    return shown.size() == text.size() ? std::string() : fmt::format("... ({} bytes)", text.size());
}

// Rust-style debug quoting of a text, as "invalid type" failures show strings.
std::string debug_quote(const std::string& text) {
    const std::string_view s = excerpt_prefix(text);
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
                else out += char(c);
        }
    }
    return out + "\"" + cut_note(text, s);
}

}  // namespace

std::string excerpt(std::string_view text) {
    const auto shown = excerpt_prefix(text);
    return std::string(shown) + cut_note(text, shown);
}

// Shortest round-trip text of a float, always showing it is one ("1.0", "1e20").
std::string shortest_float_text(double v) {
    char buf[64];
    double magnitude = std::fabs(v);
    // Very large or very small magnitudes use scientific form. The exponent loses its '+' and
    // leading zeros: "1e+20" becomes "1e20", "1.5e-07" becomes "1.5e-7".
    if (v != 0 && (magnitude >= 1e16 || magnitude < 1e-5)) {
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        std::string s(buf, r.ptr);
        auto e = s.find('e');
        std::string mantissa = s.substr(0, e);
        std::string exponent = s.substr(e + 1);
        bool neg = exponent[0] == '-';
        std::size_t i = (exponent[0] == '+' || exponent[0] == '-') ? 1 : 0;
        while (i + 1 < exponent.size() && exponent[i] == '0') ++i;
        return mantissa + "e" + (neg ? "-" : "") + exponent.substr(i);
    }
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    // Fixed form gets ".0" when it shows no point: 1 gives "1.0", -0.0 gives "-0.0".
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

Node parse_text(std::string_view text) { return Parser(text).parse_document(); }

namespace {

// depth counts enclosing containers and is checked against the same kMaxNestingDepth as the
// parser.
Node node_from_value(const Json& value, std::size_t depth) {
    Node node;
    switch (value.type()) {
        case Json::value_t::null:
        // A discarded value reads as null.
        case Json::value_t::discarded: node.type = Node::Type::Null; break;
        case Json::value_t::boolean: node.type = Node::Type::Bool; node.boolean = value.get<bool>(); break;
        case Json::value_t::number_unsigned:
            node.type = Node::Type::Unsigned;
            node.unsigned_value = value.get<std::uint64_t>();
            break;
        case Json::value_t::number_integer: {
            auto v = value.get<std::int64_t>();
            // Non-negative signed values become Unsigned, the same type the parser gives
            // non-negative integers.
            if (v >= 0) {
                node.type = Node::Type::Unsigned;
                node.unsigned_value = static_cast<std::uint64_t>(v);
            } else {
                node.type = Node::Type::Signed;
                node.signed_value = v;
            }
            break;
        }
        case Json::value_t::number_float: node.type = Node::Type::Float; node.float_value = value.get<double>(); break;
        case Json::value_t::string: node.type = Node::Type::String; node.string = value.get<std::string>(); break;
        case Json::value_t::array:
        // Binary becomes an empty array, since is_array() is false for it.
        case Json::value_t::binary:
            node.type = Node::Type::Array;
            if (value.is_array()) {
                if (depth >= kMaxNestingDepth) throw ReadError(kNestingTooDeep);
                node.items.reserve(value.size());
                for (const auto& item : value) node.items.push_back(node_from_value(item, depth + 1));
            }
            break;
        case Json::value_t::object:
            node.type = Node::Type::Object;
            if (depth >= kMaxNestingDepth) throw ReadError(kNestingTooDeep);
            node.members.reserve(value.size());
            for (const auto& [key, item] : value.items())
                node.members.push_back({key, node_from_value(item, depth + 1), {}});
            break;
    }
    return node;
}

}  // namespace

Node from_value(const Json& value) { return node_from_value(value, 0); }

void check_nesting(std::string_view text) {
    std::size_t depth = 0;
    std::size_t line = 1;
    std::size_t line_start = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skipping the escaped character keeps \" from closing the string.
            if (c == '\\') ++i;  // the escaped character is never a quote that ends the string
            else if (c == '"') in_string = false;
            else if (c == '\n') line = line + 1, line_start = i + 1;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                // The column is 1-based and names the bracket that exceeds the limit.
                if (++depth > kMaxNestingDepth) throw ReadError(kNestingTooDeep, Position{line, i + 1 - line_start});
                break;
            case ']':
            case '}':
                // A stray closing bracket at depth 0 is ignored; the library parser reports it
                // later.
                if (depth > 0) --depth;
                break;
            case '\n':
                ++line;
                line_start = i + 1;
                break;
            default: break;
        }
    }
}

std::optional<Json> parse_value_text(std::string_view text) {
    // Nesting is checked first, so overly deep text raises a positioned ReadError before the
    // library parser runs.
    check_nesting(text);
    // With exceptions off, the library returns a discarded value for a syntax error.
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

Json to_value(const Node& node) {
    switch (node.type) {
        case Node::Type::Null: return nullptr;
        case Node::Type::Bool: return node.boolean;
        case Node::Type::Unsigned: return node.unsigned_value;
        case Node::Type::Signed: return node.signed_value;
        case Node::Type::Float: return node.float_value;
        case Node::Type::String: return node.string;
        case Node::Type::Array: {
            Json out = Json::array();
            for (const auto& item : node.items) out.push_back(to_value(item));
            return out;
        }
        case Node::Type::Object: {
            Json out = Json::object();
            for (const auto& m : node.members) out[m.key] = to_value(m.value);  // the last of a duplicate wins
            return out;
        }
    }
    // Reached only if type holds a value outside the enumeration.
    return nullptr;
}

std::string describe(const Node& node) {
    switch (node.type) {
        case Node::Type::Null: return "null";
        // Texts read like "integer `5`", "floating point `1.0`" or "string \"a\"".
        case Node::Type::Bool: return node.boolean ? "boolean `true`" : "boolean `false`";
        case Node::Type::Unsigned: return fmt::format("integer `{}`", node.unsigned_value);
        case Node::Type::Signed: return fmt::format("integer `{}`", node.signed_value);
        case Node::Type::Float: return fmt::format("floating point `{}`", shortest_float_text(node.float_value));
        case Node::Type::String: return "string " + debug_quote(node.string);
        case Node::Type::Array: return "sequence";
        case Node::Type::Object: return "map";
    }
    return "value";
}

std::optional<Position> failure_position(const Node& node) {
    if (!node.positioned) return std::nullopt;
    if (node.is_container()) {
        // A container is refused before it is consumed: the position is the character before it.
        Position p = node.start;
        // A container at column 5 reports column 4.
        if (p.column > 0) --p.column;
        return p;
    }
    // A scalar is refused after it is read, so its last character is named.
    return node.end;
}

}  // namespace pellorin::json
