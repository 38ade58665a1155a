#pragma once
// Reachability of a device: one ICMP echo, else a timed TCP connect to its port.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "discovery/net.hpp"
#include "json/record.hpp"

namespace pellorin::discovery {

struct PingResult {
    bool success = false;
    std::uint64_t latency_ms = 0;
    std::optional<std::string> error;
    bool operator==(const PingResult&) const = default;
    static const json::Schema<PingResult>& json_schema();
};

struct PingTimeouts {
    std::chrono::milliseconds echo{5000};
    std::chrono::milliseconds connect{5000};
};

// One echo request to the address: the round trip of its reply. Throws when
// no reply comes within the timeout or the echo cannot be sent.
using EchoStep = std::function<std::chrono::steady_clock::duration(const IpAddress&, std::chrono::milliseconds)>;

// The echo step of ping_device: one ICMP echo with a fresh identifier.
std::chrono::steady_clock::duration icmp_echo(const IpAddress& address, std::chrono::milliseconds timeout);

// Never fails: every outcome, an unusable address too, is a PingResult.
PingResult ping_device(const std::string& ip, std::uint16_t port, const PingTimeouts& timeouts = {},
                       const EchoStep& echo = icmp_echo);

// The TCP part alone: the time to open a connection to ip and port.
PingResult tcp_ping_fallback(const std::string& ip, std::uint16_t port,
                             std::chrono::milliseconds timeout = PingTimeouts{}.connect);

}  // namespace pellorin::discovery
