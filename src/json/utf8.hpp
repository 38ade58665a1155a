#pragma once
// UTF-8 checking shared by the JSON reader and writer and the path texts.

#include <cstddef>
#include <string_view>

namespace pellorin {

// Length of the valid UTF-8 sequence starting at s[i] (1 to 4), or 0 when the
// bytes there are not one (overlong forms and surrogates included). The code
// point is stored through code_point when given.
inline std::size_t utf8_sequence_length(std::string_view s, std::size_t i, char32_t* code_point = nullptr) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char b = byte(0);
    const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((byte(k) & 0xC0) != 0x80) return 0;
    char32_t value = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) value = (value << 6) | (byte(k) & 0x3F);
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kMin[n] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    if (code_point) *code_point = value;
    return n;
}

}  // namespace pellorin
