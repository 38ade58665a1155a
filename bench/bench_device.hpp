#pragma once
// The one fake device the request benchmarks share, so every figure of a run,
// anchors included, comes from the same peer; and the floor under them all,
// fixed frames exchanged over a bare socket.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <span>

#include "support/fake_device.hpp"

namespace pellorin::bench {

inline constexpr std::uint16_t kBenchRegisterCount = 10;

inline testing::FakeDevice& bench_device() {
    static testing::FakeDevice instance;
    // Recording every request would grow without bound over a run.
    [[maybe_unused]] static const bool quiet = (instance.set_recording(false), true);
    return instance;
}

// A connected TCP socket to a loopback port, with no Modbus client on top:
// one request frame sent, a reply of known length read back.
class BareSocket {
public:
    explicit BareSocket(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        connected_ = true;
    }
    ~BareSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    BareSocket(const BareSocket&) = delete;
    BareSocket& operator=(const BareSocket&) = delete;

    bool connected() const { return connected_; }

    // False when the send or the receive failed.
    bool exchange(std::span<const std::uint8_t> request, std::span<std::uint8_t> reply) {
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
        for (std::size_t got = 0; got < reply.size();) {
            const ssize_t n = ::recv(fd_, reply.data() + got, reply.size() - got, 0);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// Fixed frames for unit 1: reading the benchmark's registers from address 0,
// and writing one register, with the lengths of their replies.
inline constexpr std::uint8_t kReadFrame[] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, kBenchRegisterCount};
inline constexpr std::size_t kReadReplySize = 9 + 2 * kBenchRegisterCount;
inline constexpr std::uint8_t kWriteFrame[] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x06, 0x00, 0x00, 0x12, 0x34};
inline constexpr std::size_t kWriteReplySize = 12;

}  // namespace pellorin::bench
