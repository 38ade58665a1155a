#pragma once
// Time limits for the connections that carry none of their own (the one-shot
// register read and the monitoring engine): a silent device must not hold a
// worker or the monitoring loop forever.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace pellorin::modbus {

inline constexpr std::chrono::milliseconds kBoundedConnectTimeout{3000};
inline constexpr std::chrono::milliseconds kBoundedResponseTimeout{3000};

}  // namespace pellorin::modbus

namespace pellorin {

// "0x" and four upper-case hexadecimal digits per word.
inline std::vector<std::string> format_hex_values(const std::vector<std::uint16_t>& words) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::vector<std::string> out;
    out.reserve(words.size());
    for (auto w : words) {
        std::string s = "0x0000";
        for (int i = 0; i < 4; ++i) s[5 - i] = kDigits[(w >> (4 * i)) & 0xF];
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace pellorin
