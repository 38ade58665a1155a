/*
 * Turns a filesystem path's raw bytes into display text in two styles. quoted_path wraps the path
 * in double quotes and escapes quotes, backslashes, control and invisible characters, and invalid
 * bytes. path_text keeps valid UTF-8 as it is and replaces each broken sequence with one
 * replacement character. is_valid_utf8 checks bytes without building any output. All three step
 * through the input with decode_at, which accepts only well-formed UTF-8.
 */
#include "models/path_text.hpp"

#include <fmt/format.h>

namespace pellorin {

namespace {

// Length of the valid UTF-8 sequence at i and its code point; 0 when invalid.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
    // byte(0) needs i < s.size(); the continuation bytes are read only after the length check
    // below.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    unsigned char b = byte(0);
    // The lead byte sets the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3,
    // 11110xxx gives 4. A lone continuation byte or 0xF8 and above gives 0.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((byte(k) & 0xC0) != 0x80) return 0;
    char32_t value = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) value = (value << 6) | (byte(k) & 0x3F);
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // This rejects overlong forms (C0 80 decodes to 0, below the two-byte minimum of 0x80), values
    // above 0x10FFFF, and surrogates.
    if (value < kMin[n] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    cp = value;
    return n;
}

// Characters shown as \u{..}: controls, invisible format characters and
// combining marks (which would attach to the quote or the previous character).
bool needs_unicode_escape(char32_t c) {
    struct Range { char32_t first, last; };
    static constexpr Range kRanges[] = {
        {0x00, 0x1F},     {0x7F, 0x9F},     {0xAD, 0xAD},     {0x300, 0x36F},   {0x483, 0x489},
        {0x591, 0x5BD},   {0x610, 0x61A},   {0x61C, 0x61C},   {0x64B, 0x65F},   {0x1AB0, 0x1AFF},
        {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x206F}, {0x20D0, 0x20FF},
        {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xE0000, 0xE0FFF},
    };
    // A linear scan over the ranges; any code point outside all of them is copied through
    // unescaped.
    for (const auto& r : kRanges)
        if (c >= r.first && c <= r.last) return true;
    return false;
}

// Bytes of the broken sequence at i that one replacement character stands for:
// the longest start of a well-formed sequence, at least one byte.
std::size_t broken_length(std::string_view s, std::size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        // Narrowing the second byte's range rules out overlong three-byte forms after E0 and
        // surrogates after ED; F0 and F4 below do the same for overlong forms and values above
        // 0x10FFFF.
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    }
    std::size_t n = 1;
    for (std::size_t k = 0; k < need && i + n < s.size(); ++k, ++n) {
        auto c = static_cast<unsigned char>(s[i + n]);
        if (c < lo || c > hi) break;
        // Only the second byte has a narrowed range; every later byte must be 80 to BF.
        lo = 0x80;
        hi = 0xBF;
    }
    // For example, E2 82 followed by 'A' returns 2, so one replacement character covers both
    // bytes. A lone C0 or 80 needs no continuation bytes and returns 1.
    return n;
}

}  // namespace

std::string quoted_path(const std::filesystem::path& path) {
    const std::string& s = path.native();
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        std::size_t n = decode_at(s, i, cp);
        if (n == 0) {
            // Invalid bytes are escaped one at a time as \xHH with upper-case hex, so here, unlike
            // path_text, every byte of a broken sequence stays visible.
            out += fmt::format("\\x{:02X}", static_cast<unsigned char>(s[i]));
            ++i;
            continue;
        }
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\'': out += "\\'"; break;
            case '\\': out += "\\\\"; break;
            case '\0': out += "\\0"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default:
                if (needs_unicode_escape(cp)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
                else out.append(s, i, n);
        }
        i += n;
    }
    out += '"';
    return out;
}

std::string path_text(const std::filesystem::path& path) {
    const std::string& s = path.native();
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        std::size_t n = decode_at(s, i, cp);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += broken_length(s, i);
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        // ASCII bytes are always valid, so they skip decode_at.
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t cp = 0;
        std::size_t n = decode_at(bytes, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

}  // namespace pellorin
