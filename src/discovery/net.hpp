#pragma once
// Address literals and timed TCP connects for the discovery probes.

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellorin::discovery {

// An IPv4 or IPv6 address literal; never the result of a name lookup.
struct IpAddress {
    sockaddr_storage storage{};  // port 0
    int family() const { return storage.ss_family; }
};

// Strict literals only: dotted-quad IPv4 or IPv6 without brackets or zone.
std::optional<IpAddress> parse_ip_address(std::string_view text);

// The parser's description of a text it refuses.
inline constexpr const char* kInvalidIpText = "invalid IP address syntax";
inline constexpr const char* kInvalidSocketAddressText = "invalid socket address syntax";

// The socket address of an address and a port, built from the parsed address
// (so IPv6 needs no text form with brackets).
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};
SocketAddress socket_address(const IpAddress& address, std::uint16_t port);

// A millisecond limit as a deadline from now; none when that deadline
// cannot be represented (then the wait is unlimited).
std::optional<std::chrono::milliseconds> representable_timeout(std::uint64_t ms);

enum class ConnectStatus { Connected, Failed, TimedOut };
struct ConnectOutcome {
    ConnectStatus status = ConnectStatus::Failed;
    std::string error;  // the system's text when Failed
};

// Opens a TCP connection and closes it again at once.
ConnectOutcome tcp_connect(const SocketAddress& address, std::optional<std::chrono::milliseconds> timeout);

}  // namespace pellorin::discovery
