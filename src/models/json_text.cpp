/*
 * Writes a JSON value as text, either compact or indented by two spaces, into one string or in
 * chunks passed to a callback. TextWriter walks the value recursively and appends to a single
 * buffer. With a sink, the buffer is handed over and cleared whenever it reaches kChunk after a
 * value, and the caller's final flush sends the rest. Non-finite floats and binary or discarded
 * values become null, and nesting too deep throws NestingError.
 */
#include "models/json_text.hpp"

#include "models/utf8.hpp"

#include <charconv>
#include <cmath>
#include <fmt/format.h>

namespace pellorin::json {
namespace {

class TextWriter {
public:
    // Only streaming reserves, for one chunk plus slack, because only then is the buffer cleared
    // near kChunk.
    TextWriter(int indent, const std::function<void(std::string_view)>* sink) : indent_(indent), sink_(sink) {
        if (sink_) out_.reserve(kChunk + 4096);
    }

    void value(const Json& v, int depth) {
        switch (v.type()) {
            case Json::value_t::null:
            case Json::value_t::discarded:
            case Json::value_t::binary: out_ += "null"; break;
            case Json::value_t::boolean: out_ += v.get<bool>() ? "true" : "false"; break;
            case Json::value_t::number_integer: number(v.get<std::int64_t>()); break;
            case Json::value_t::number_unsigned: number(v.get<std::uint64_t>()); break;
            case Json::value_t::number_float: {
                double d = v.get<double>();
                // NaN and infinities have no JSON spelling, so they are written as null.
                out_ += std::isfinite(d) ? shortest_float_text(d) : "null";
                break;
            }
            case Json::value_t::string: string(v.get_ref<const std::string&>()); break;
            case Json::value_t::array: {
                // depth counts the enclosing containers, and the check runs before anything of
                // this container is written. With a sink, chunks flushed before the throw have
                // already been delivered.
                if (static_cast<std::size_t>(depth) >= kMaxNestingDepth) throw NestingError();
                // Empty containers stay on one line, as [] or {}, even when indenting.
                if (v.empty()) {
                    out_ += "[]";
                    break;
                }
                out_ += '[';
                bool first = true;
                for (const auto& item : v) {
                    if (!first) out_ += ',';
                    first = false;
                    // Each element starts on a new line one level deeper; with indent 0 newline
                    // writes nothing, giving for example [1,2].
                    newline(depth + 1);
                    value(item, depth + 1);
                }
                newline(depth);
                out_ += ']';
                break;
            }
            case Json::value_t::object: {
                if (static_cast<std::size_t>(depth) >= kMaxNestingDepth) throw NestingError();
                if (v.empty()) {
                    out_ += "{}";
                    break;
                }
                out_ += '{';
                bool first = true;
                for (const auto& [key, item] : v.get_ref<const Json::object_t&>()) {
                    if (!first) out_ += ',';
                    first = false;
                    newline(depth + 1);
                    string(key);
                    // The pretty form puts a space after the colon; the compact form does not.
                    out_ += indent_ > 0 ? ": " : ":";
                    value(item, depth + 1);
                }
                newline(depth);
                out_ += '}';
                break;
            }
        }
        // Runs after every value, nested ones included, so a chunk ends only between values; one
        // long string can push the buffer well past kChunk.
        if (sink_ && out_.size() >= kChunk) flush();
    }

    void flush() {
        if (sink_ && !out_.empty()) (*sink_)(out_);
        out_.clear();
    }

    // Leaves out_ moved-from, so this is the writer's last call.
    std::string take() { return std::move(out_); }

private:
    static constexpr std::size_t kChunk = 1 << 20;

    template <class N>
    void number(N n) {
        // 24 bytes hold the longest 64-bit integer text, which is 20 digits or a sign plus 19.
        char buf[24];
        auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
        out_.append(buf, end);
    }

    void newline(int depth) {
        if (indent_ <= 0) return;
        out_ += '\n';
        // Example: depth 3 with indent 2 writes six spaces.
        out_.append(static_cast<std::size_t>(depth * indent_), ' ');
    }

    // Escapes as JSON requires; a byte that is not valid UTF-8 becomes U+FFFD.
    void string(const std::string& s) {
        out_ += '"';
        std::size_t i = 0;
        while (i < s.size()) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            // Printable ASCII other than quote and backslash is copied as one run instead of byte
            // by byte.
            if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
                std::size_t run = i;
                while (i < s.size()) {
                    unsigned char d = static_cast<unsigned char>(s[i]);
                    if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
                    ++i;
                }
                out_.append(s, run, i - run);
                continue;
            }
            switch (c) {
                case '"': out_ += "\\\""; ++i; continue;
                case '\\': out_ += "\\\\"; ++i; continue;
                case '\b': out_ += "\\b"; ++i; continue;
                case '\f': out_ += "\\f"; ++i; continue;
                case '\n': out_ += "\\n"; ++i; continue;
                case '\r': out_ += "\\r"; ++i; continue;
                case '\t': out_ += "\\t"; ++i; continue;
                default: break;
            }
            if (c < 0x20) {
                fmt::format_to(std::back_inserter(out_), "\\u{:04x}", c);
                ++i;
                continue;
            }
            // A length of 0 means the bytes at i do not start a valid sequence. Only that one byte
            // is replaced, and scanning resumes at the next byte.
            std::size_t n = utf8_sequence_length(s, i);
            if (n == 0) {
                out_ += "\xEF\xBF\xBD";
                ++i;
            } else {
                out_.append(s, i, n);
                i += n;
            }
        }
        out_ += '"';
    }

    int indent_;
    const std::function<void(std::string_view)>* sink_;
    std::string out_;
};

}  // namespace

// Indent 0 and no sink: no newlines or spaces, and the whole text is returned.
std::string dump_compact(const Json& value) {
    TextWriter w(0, nullptr);
    w.value(value, 0);
    return w.take();
}

std::string dump_pretty(const Json& value) {
    TextWriter w(2, nullptr);
    w.value(value, 0);
    return w.take();
}

void dump_pretty(const Json& value, const std::function<void(std::string_view)>& sink) {
    TextWriter w(2, &sink);
    w.value(value, 0);
    // Sends whatever remains below kChunk; without this the tail of the output would never reach
    // the sink.
    w.flush();
}

}  // namespace pellorin::json
