#pragma once
// A bare listening TCP socket on 127.0.0.1 or ::1 that never accepts: the
// kernel completes connections into its backlog, and nothing is ever answered.

#include <cstdint>

namespace pellorin::testing {

class LoopbackListener {
public:
    // family: AF_INET or AF_INET6; backlog 0 fills after one connection.
    explicit LoopbackListener(int family, int backlog = 64);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A loopback port with nothing listening on it (bound, then released).
std::uint16_t closed_loopback_port(int family);

// Whether ::1 can be bound here: some machines and containers run without
// IPv6, and the tests that need it skip there, saying so.
bool ipv6_loopback_available();
inline constexpr const char* kNoIpv6Loopback = "no IPv6 loopback (::1) on this machine";

}  // namespace pellorin::testing
