/*
 * Wraps a libmodbus TCP context in a server thread on the loopback interface: the constructor
 * allocates the context and a mapping of 65536 entries per table, listens on a free port and
 * starts serve(). serve() multiplexes the listening socket, the wake pipe and all clients with
 * select, handing each readable client in turn to modbus_receive and modbus_reply on the one
 * shared context. The setters and getters use the same mapping under mutex_, and the destructor
 * stops the thread through the wake pipe before freeing the context and mapping.
 */
#include "support/libmodbus_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>

namespace pellorin::testing {

namespace {
// Each of the four tables gets one entry per 16-bit address.
constexpr int table_size = 65536;
}

LibmodbusServer::LibmodbusServer() {
    if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Port 0 lets the kernel choose; getsockname below reads back the chosen port for port().
    context_ = modbus_new_tcp("127.0.0.1", 0);
    mapping_ = modbus_mapping_new(table_size, table_size, table_size, table_size);
    if (!context_ || !mapping_) throw std::runtime_error("libmodbus setup failed");
    // libmodbus pauses for this long before some exception replies.
    modbus_set_response_timeout(context_, 0, 10000);
    listen_fd_ = modbus_tcp_listen(context_, 16);
    if (listen_fd_ < 0) throw std::runtime_error(std::string("libmodbus listen failed: ") + modbus_strerror(errno));
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

LibmodbusServer::~LibmodbusServer() {
    const char wake = 1;
    // The byte is never read, so the next select in serve() sees the pipe readable and the loop
    // ends.
    [[maybe_unused]] auto written = ::write(wake_pipe_[1], &wake, 1);
    thread_.join();
    ::close(listen_fd_);
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
    modbus_mapping_free(mapping_);
    modbus_free(context_);
}

void LibmodbusServer::serve() {
    std::set<int> clients;
    std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(listen_fd_, &ready);
        FD_SET(wake_pipe_[0], &ready);
        int highest = std::max(listen_fd_, wake_pipe_[0]);
        for (int fd : clients) {
            FD_SET(fd, &ready);
            highest = std::max(highest, fd);
        }
        if (::select(highest + 1, &ready, nullptr, nullptr, nullptr) < 0) continue;
        // The stop is checked before any client in this round is served.
        if (FD_ISSET(wake_pipe_[0], &ready)) break;
        if (FD_ISSET(listen_fd_, &ready)) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            // A client accepted now is served from the next round, since it was not in this
            // round's set.
            if (fd >= 0) clients.insert(fd);
        }
        for (auto it = clients.begin(); it != clients.end();) {
            const int fd = *it;
            if (!FD_ISSET(fd, &ready)) {
                ++it;
                continue;
            }
            // One context serves every client, so it is pointed at each client's socket before
            // receiving from it.
            modbus_set_socket(context_, fd);
            const int received = modbus_receive(context_, query);
            if (received > 0) {
                // The reply reads or writes the mapping, so it holds mutex_ against the setters
                // and getters.
                std::lock_guard lock(mutex_);
                modbus_reply(context_, query, received, mapping_);
                ++it;
            } else if (received < 0) {
                ::close(fd);
                it = clients.erase(it);
            } else {
                ++it;  // a request for another unit: ignored
            }
        }
    }
    for (int fd : clients) ::close(fd);
    // Detaches the context from the last client socket, since every client fd was closed just
    // above.
    modbus_set_socket(context_, -1);
}

void LibmodbusServer::set_coils(std::uint16_t address, const std::vector<bool>& states) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < states.size(); ++i) mapping_->tab_bits[address + i] = states[i];
}

void LibmodbusServer::set_discrete_inputs(std::uint16_t address, const std::vector<bool>& states) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < states.size(); ++i) mapping_->tab_input_bits[address + i] = states[i];
}

void LibmodbusServer::set_holding_registers(std::uint16_t address, const std::vector<std::uint16_t>& words) {
    std::lock_guard lock(mutex_);
    std::copy(words.begin(), words.end(), mapping_->tab_registers + address);
}

void LibmodbusServer::set_input_registers(std::uint16_t address, const std::vector<std::uint16_t>& words) {
    std::lock_guard lock(mutex_);
    std::copy(words.begin(), words.end(), mapping_->tab_input_registers + address);
}

std::vector<bool> LibmodbusServer::coils(std::uint16_t address, std::uint16_t count) {
    std::lock_guard lock(mutex_);
    return std::vector<bool>(mapping_->tab_bits + address, mapping_->tab_bits + address + count);
}

std::vector<std::uint16_t> LibmodbusServer::holding_registers(std::uint16_t address, std::uint16_t count) {
    std::lock_guard lock(mutex_);
    return std::vector<std::uint16_t>(mapping_->tab_registers + address, mapping_->tab_registers + address + count);
}

}  // namespace pellorin::testing
