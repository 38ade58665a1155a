/*
 * Parses strict IPv4 and IPv6 literals into socket storage and puts a port on them. Converts a
 * millisecond limit into one that can safely be added to the steady clock. Tests TCP reachability
 * by connecting and closing at once through the Modbus client's timed connect.
 */
#include "discovery/net.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "modbus/modbus_client.hpp"

namespace pellorin::discovery {

std::optional<IpAddress> parse_ip_address(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string literal(text);  // inet_pton needs the terminating zero
    IpAddress address;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    // IPv4 is tried first, and the family is set only after a successful parse.
    if (::inet_pton(AF_INET, literal.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        return address;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    if (::inet_pton(AF_INET6, literal.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        return address;
    }
    return std::nullopt;
}

SocketAddress socket_address(const IpAddress& address, std::uint16_t port) {
    SocketAddress out;
    out.storage = address.storage;
    // Any family other than AF_INET is treated as IPv6.
    if (address.family() == AF_INET) {
        reinterpret_cast<sockaddr_in*>(&out.storage)->sin_port = htons(port);
        out.length = sizeof(sockaddr_in);
    } else {
        reinterpret_cast<sockaddr_in6*>(&out.storage)->sin6_port = htons(port);
        out.length = sizeof(sockaddr_in6);
    }
    return out;
}

std::optional<std::chrono::milliseconds> representable_timeout(std::uint64_t ms) {
    using namespace std::chrono;
    const auto now = steady_clock::now().time_since_epoch();
    // The headroom is the number of milliseconds between now and the steady clock's maximum. A
    // limit at or above it gives no limit.
    const auto room = duration_cast<milliseconds>(steady_clock::duration::max() - now).count();
    if (room <= 0 || ms >= static_cast<std::uint64_t>(room)) return std::nullopt;
    return milliseconds(static_cast<milliseconds::rep>(ms));
}

ConnectOutcome tcp_connect(const SocketAddress& address, std::optional<std::chrono::milliseconds> timeout) {
    const int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {ConnectStatus::Failed, modbus::os_error_text(errno)};
    // The socket is closed whatever the outcome; only the error code is kept.
    const int error = modbus::connect_within(fd, address.get(), address.length, timeout);
    ::close(fd);
    if (error == 0) return {ConnectStatus::Connected, {}};
    if (error == modbus::kConnectTimedOut) return {ConnectStatus::TimedOut, {}};
    return {ConnectStatus::Failed, modbus::os_error_text(error)};
}

}  // namespace pellorin::discovery
