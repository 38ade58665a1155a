/*
 * Sends one ICMP echo request over IPv4 or IPv6 and waits for its matching reply, on either a
 * datagram or a raw socket. The client owns one file descriptor: it closes it on destruction, and
 * a move leaves -1 behind. echo connects the socket to the target on every call and builds the
 * 8-byte header plus payload. It checksums IPv4 requests itself, then filters received packets by
 * type, code, identifier and sequence until the deadline passes. internet_checksum is the
 * one's-complement sum used for the IPv4 request.
 */
#include "discovery/icmp_echo.hpp"

#include <netinet/ip.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace pellorin::discovery {

namespace {

using Clock = std::chrono::steady_clock;

// Echo request and reply type numbers of ICMPv4 and ICMPv6; both use code 0.
constexpr std::uint8_t kEchoRequestV4 = 8, kEchoReplyV4 = 0;
constexpr std::uint8_t kEchoRequestV6 = 128, kEchoReplyV6 = 129;
constexpr std::size_t kHeaderSize = 8;  // type, code, checksum, identifier, sequence

// Reads errno at once, so it must be called directly after the failing call.
[[noreturn]] void fail_system(const char* what) { throw std::system_error(errno, std::system_category(), what); }

// Fields are big-endian (network order), high byte first.
std::uint16_t get_u16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] << 8 | at[1]); }

void put_u16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

// The identifier the kernel put on a datagram socket's requests: its local "port".
std::uint16_t kernel_identifier(int fd) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) fail_system("getsockname");
    // Any family other than AF_INET is read as IPv6.
    if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
}

}  // namespace

// Sums big-endian 16-bit words, pads an odd last byte as a high byte, folds carries back in and
// complements. Worked example: bytes 00 01 F2 03 sum to 0xF204, giving 0x0DFB. The checksum field
// must be zero while summing.
std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) sum += get_u16(&bytes[i]);
    if (bytes.size() % 2) sum += static_cast<std::uint32_t>(bytes.back()) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// Falls back to a raw socket only when the datagram socket fails with std::system_error; a failure
// of the raw socket propagates.
IcmpClient IcmpClient::create(int family) {
    try {
        return create(family, IcmpSocketKind::Datagram);
    } catch (const std::system_error&) {
        return create(family, IcmpSocketKind::Raw);
    }
}

IcmpClient IcmpClient::create(int family, IcmpSocketKind kind) {
    // Any family other than AF_INET6 gets the ICMPv4 protocol.
    const int protocol = family == AF_INET6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP};
    const int type = kind == IcmpSocketKind::Datagram ? int{SOCK_DGRAM} : int{SOCK_RAW};
    const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) fail_system("socket");
    return IcmpClient(fd, family, kind);
}

// The moved-from client keeps -1, so its destructor closes nothing.
IcmpClient::IcmpClient(IcmpClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), family_(other.family_), kind_(other.kind_) {}

IcmpClient::~IcmpClient() {
    if (fd_ >= 0) ::close(fd_);
}

Clock::duration IcmpClient::echo(const IpAddress& target, std::uint16_t identifier, std::uint16_t sequence,
                                 std::span<const std::uint8_t> payload, std::chrono::milliseconds timeout) {
    // The family is checked before connect, so a mismatched address never reaches the socket.
    if (target.family() != family_) throw std::runtime_error("address family does not match the ICMP socket");
    const bool v6 = family_ == AF_INET6;

    // Connected, the socket only hears from the target.
    const SocketAddress peer = socket_address(target, 0);
    // ICMP has no ports, so the peer is built with port 0.
    if (::connect(fd_, peer.get(), peer.length) != 0) fail_system("connect");

    // Zero-filled, so the code and checksum bytes are 0 before the checksum is computed over them.
    std::vector<std::uint8_t> request(kHeaderSize);
    request[0] = v6 ? kEchoRequestV6 : kEchoRequestV4;
    put_u16(&request[4], identifier);
    put_u16(&request[6], sequence);
    request.insert(request.end(), payload.begin(), payload.end());
    // The kernel fills in the ICMPv6 checksum (it covers the IPv6 addresses).
    if (!v6) put_u16(&request[2], internet_checksum(request));

    const auto sent_at = Clock::now();
    const auto deadline = sent_at + timeout;
    if (::send(fd_, request.data(), request.size(), 0) < 0) fail_system("send");
    // A datagram socket's replies carry the kernel's identifier rather than the one passed in. It
    // is read after send, once the socket is bound.
    const std::uint16_t expected_id = kind_ == IcmpSocketKind::Datagram ? kernel_identifier(fd_) : identifier;

    std::vector<std::uint8_t> packet(65536);
    for (;;) {
        // Rounding up turns a sub-millisecond remainder into a 1 ms wait instead of a 0 ms busy
        // loop.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) throw std::runtime_error("no echo reply within the timeout");
        pollfd entry{fd_, POLLIN, 0};
        // Clamped so the millisecond count fits poll's int argument.
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            fail_system("poll");
        }
        // A poll timeout loops back, where the recomputed remaining time is at most 0 and throws.
        if (ready == 0) continue;
        // Non-blocking, so a readiness that vanishes cannot block past the deadline.
        const ssize_t received = ::recv(fd_, packet.data(), packet.size(), MSG_DONTWAIT);
        if (received < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            fail_system("recv");
        }
        // The reply time is taken before filtering, so the checks are not counted in the round
        // trip.
        const auto replied_at = Clock::now();

        std::span<const std::uint8_t> icmp(packet.data(), static_cast<std::size_t>(received));
        // Only a raw IPv4 socket hands over the IP header as well.
        if (!v6 && kind_ == IcmpSocketKind::Raw) {
            if (icmp.empty()) continue;
            // The header length is the low nibble in 32-bit words; for example, 0x45 gives 20
            // bytes.
            const std::size_t header_length = (icmp[0] & 0x0F) * 4u;
            if (icmp.size() < header_length) continue;
            icmp = icmp.subspan(header_length);
        }
        // A raw socket also sees other ICMP traffic, our own request on loopback included.
        if (icmp.size() < kHeaderSize) continue;
        if (icmp[0] != (v6 ? kEchoReplyV6 : kEchoReplyV4) || icmp[1] != 0) continue;
        if (get_u16(&icmp[4]) != expected_id || get_u16(&icmp[6]) != sequence) continue;
        return replied_at - sent_at;
    }
}

}  // namespace pellorin::discovery
