#pragma once
// ICMP echo (ping) for IPv4 and IPv6. An unprivileged process can only use a
// datagram ICMP socket, and only where the system's ping_group_range allows
// its group; a privileged one can use a raw socket. The client tries both.

#include <chrono>
#include <cstdint>
#include <span>

#include "discovery/net.hpp"

namespace pellorin::discovery {

enum class IcmpSocketKind { Datagram, Raw };

class IcmpClient {
public:
    // A datagram socket, else a raw one, for the address family (AF_INET or
    // AF_INET6). Throws std::system_error when neither can be created.
    static IcmpClient create(int family);
    // Only the given kind.
    static IcmpClient create(int family, IcmpSocketKind kind);

    IcmpClient(IcmpClient&& other) noexcept;
    IcmpClient& operator=(IcmpClient&&) = delete;
    IcmpClient(const IcmpClient&) = delete;
    ~IcmpClient();

    IcmpSocketKind kind() const { return kind_; }
    int family() const { return family_; }

    // Sends one echo request to target and waits up to timeout for the reply
    // with the same identifier and sequence; answers the round trip. Throws
    // std::runtime_error (or std::system_error) on a send or receive failure
    // and on timeout. A datagram socket's identifier is chosen by the kernel,
    // so replies are matched against the one it put on the request.
    std::chrono::steady_clock::duration echo(const IpAddress& target, std::uint16_t identifier,
                                             std::uint16_t sequence, std::span<const std::uint8_t> payload,
                                             std::chrono::milliseconds timeout);

private:
    IcmpClient(int fd, int family, IcmpSocketKind kind) : fd_(fd), family_(family), kind_(kind) {}

    int fd_ = -1;
    int family_ = 0;
    IcmpSocketKind kind_ = IcmpSocketKind::Datagram;
};

// The internet checksum (RFC 1071) of the bytes.
std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes);

}  // namespace pellorin::discovery
