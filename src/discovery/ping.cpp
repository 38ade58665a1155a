/*
 * Decides whether a device answers. ping_device parses the address and runs one echo step,
 * reporting its round trip in whole milliseconds. If that step throws a std::exception, it hands
 * over to tcp_ping_fallback, which times a TCP connect to the given port. An unparsable address
 * becomes a failed PingResult instead of an exception. The echo step is passed in as a parameter,
 * so icmp_echo can be replaced.
 */
#include "discovery/ping.hpp"

#include <random>

#include "discovery/icmp_echo.hpp"
#include "discovery/net.hpp"

namespace pellorin::discovery {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

std::uint64_t whole_millis(std::chrono::steady_clock::duration elapsed) {
    // duration_cast truncates toward zero, so 1999 µs reads as 1 ms; a negative count is clamped
    // to 0 before the unsigned cast.
    return static_cast<std::uint64_t>(std::max<milliseconds::rep>(duration_cast<milliseconds>(elapsed).count(), 0));
}

// A failure always carries latency 0 and an error text.
PingResult failure(std::string text) { return {false, 0, std::move(text)}; }

std::uint16_t fresh_identifier() {
    // thread_local gives each thread its own generator, seeded once from random_device, so no
    // locking is needed.
    thread_local std::mt19937 random{std::random_device{}()};
    // The range 0 to 0xFFFF is inclusive and fits a uint16_t exactly.
    return static_cast<std::uint16_t>(std::uniform_int_distribution<unsigned>(0, 0xFFFF)(random));
}

}  // namespace

const json::Schema<PingResult>& PingResult::json_schema() {
    // Built once on the first call and shared by every later call; error may be absent from the
    // JSON.
    static const auto schema = json::Schema<PingResult>("PingResult")
                                   .field("success", &PingResult::success)
                                   .field("latency_ms", &PingResult::latency_ms)
                                   .field("error", &PingResult::error, json::Presence::Optional);
    return schema;
}

std::chrono::steady_clock::duration icmp_echo(const IpAddress& address, std::chrono::milliseconds timeout) {
    IcmpClient client = IcmpClient::create(address.family());
    // Each call opens its own client and draws a new identifier.
    return client.echo(address, fresh_identifier(), 0, {}, timeout);
}

PingResult ping_device(const std::string& ip, std::uint16_t port, const PingTimeouts& timeouts, const EchoStep& echo) {
    const auto address = parse_ip_address(ip);
    if (!address) return failure(std::string("Invalid IP address: ") + kInvalidIpText);
    // Why ICMP failed (no permission, no reply) is not reported: the TCP answer stands for it.
    try {
        // Success leaves error empty; latency is the echo's round trip, not the time spent here.
        return {true, whole_millis(echo(*address, timeouts.echo)), std::nullopt};
    } catch (const std::exception&) {
        // Only std::exception is caught, and the fallback parses ip again on its own.
        return tcp_ping_fallback(ip, port, timeouts.connect);
    }
}

PingResult tcp_ping_fallback(const std::string& ip, std::uint16_t port, std::chrono::milliseconds timeout) {
    const auto address = parse_ip_address(ip);
    if (!address) return failure(std::string("Invalid address: ") + kInvalidSocketAddressText);
    // The clock starts before the connect, so latency includes socket setup.
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = tcp_connect(socket_address(*address, port), timeout);
    switch (outcome.status) {
        case ConnectStatus::Connected: return {true, whole_millis(std::chrono::steady_clock::now() - started), std::nullopt};
        case ConnectStatus::TimedOut: return failure("Connection timeout");
        // Failed falls out of the switch to report the connect's own error text.
        case ConnectStatus::Failed: break;
    }
    return failure("Connection failed: " + outcome.error);
}

}  // namespace pellorin::discovery
