/*
 * Binds a TCP socket to the loopback address of the given family on a port the kernel picks, then
 * reads that port back. The listener keeps the socket and listens on it. closed_loopback_port
 * closes it at once, so the port is left with nothing listening. ipv6_loopback_available binds ::1
 * and reads any std::system_error as absence. socket, bind and listen failures throw
 * std::system_error carrying errno.
 */
#include "support/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace pellorin::testing {

namespace {

int bound_socket(int family, std::uint16_t& port) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::system_error(errno, std::system_category(), "socket");
    // The port stays zero in the zeroed address, so bind takes an ephemeral port.
    sockaddr_storage address{};
    socklen_t length;
    // Any family other than AF_INET takes the IPv6 branch.
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *v4;
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        length = sizeof *v6;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        // errno is saved before close, which may overwrite it.
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::system_category(), "bind");
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return fd;
}

}  // namespace

LoopbackListener::LoopbackListener(int family, int backlog) {
    fd_ = bound_socket(family, port_);
    if (::listen(fd_, backlog) != 0) {
        const int error = errno;
        ::close(fd_);
        throw std::system_error(error, std::system_category(), "listen");
    }
}

LoopbackListener::~LoopbackListener() { ::close(fd_); }

std::uint16_t closed_loopback_port(int family) {
    std::uint16_t port = 0;
    ::close(bound_socket(family, port));
    return port;
}

bool ipv6_loopback_available() {
    try {
        closed_loopback_port(AF_INET6);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace pellorin::testing
