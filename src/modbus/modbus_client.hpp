#pragma once
// A small blocking Modbus TCP client. One Transport owns one TCP connection;
// every operation blocks the calling thread until the reply, an error or a
// timeout. Not thread-safe: callers serialise use of one transport.

#include "modbus/frames.hpp"
#include "modbus/modbus_error.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>

namespace pellorin::modbus {

struct TransportOptions {
    std::uint16_t port = 502;
    std::uint8_t unit_id = 1;
    // No value: wait as long as the system lets the call wait.
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::optional<std::chrono::milliseconds> read_timeout;
    std::optional<std::chrono::milliseconds> write_timeout;
};

// Connects the socket to the address within the time limit (none: waits as
// long as the system does). Answers 0, the errno of the failure, or
// kConnectTimedOut when the limit passed. The socket's blocking mode is kept.
inline constexpr int kConnectTimedOut = -1;
int connect_within(int fd, const sockaddr* address, socklen_t length, std::optional<std::chrono::milliseconds> timeout);

class Transport {
public:
    // Resolves host (IPv4 or IPv6) and connects; throws ConnectError with
    // the system's text.
    static Transport open(const std::string& host, const TransportOptions& options);

    Transport(Transport&& other) noexcept;
    Transport& operator=(Transport&& other) noexcept;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;
    ~Transport();

    void close() noexcept;
    bool is_open() const noexcept { return fd_ >= 0; }

    // True after an I/O error or a mismatched reply: the stream may be out
    // of step with the device, so pools should not hand the transport out.
    bool broken() const noexcept { return broken_; }

    // True when the next exchange cannot be trusted: the transport is closed,
    // an earlier exchange left it broken, or the device has sent something no
    // request asked for (stray bytes after a reply, a late reply) or closed
    // its side. Unsolicited input marks the transport broken. Users that keep
    // a transport between exchanges ask this first and reopen on true, so a
    // stale frame is never read as the answer to a new request.
    bool needs_reopen() noexcept;

    void set_unit_id(std::uint8_t unit_id) noexcept { unit_id_ = unit_id; }
    std::uint8_t unit_id() const noexcept { return unit_id_; }
    // The transaction id the next request will carry.
    std::uint16_t next_transaction_id() const noexcept { return next_transaction_id_; }

    // All operations throw ModbusError.
    std::vector<bool> read_coils(std::uint16_t address, std::uint16_t count);
    std::vector<bool> read_discrete_inputs(std::uint16_t address, std::uint16_t count);
    std::vector<std::uint16_t> read_holding_registers(std::uint16_t address, std::uint16_t count);
    std::vector<std::uint16_t> read_input_registers(std::uint16_t address, std::uint16_t count);
    void write_single_coil(std::uint16_t address, bool on);
    void write_single_register(std::uint16_t address, std::uint16_t value);
    void write_multiple_coils(std::uint16_t address, const std::vector<bool>& states);
    void write_multiple_registers(std::uint16_t address, const std::vector<std::uint16_t>& words);

    // Sends one request and returns its checked reply.
    Reply exchange(const Request& request);

private:
    Transport(int fd, const TransportOptions& options);

    void send_all(std::span<const std::uint8_t> bytes);
    void receive_exact(std::span<std::uint8_t> into, std::optional<std::chrono::steady_clock::time_point> deadline);
    [[noreturn]] void fail_io(std::string text);

    int fd_ = -1;
    std::uint8_t unit_id_ = 1;
    std::uint16_t next_transaction_id_ = 1;
    bool broken_ = false;
    std::optional<std::chrono::milliseconds> read_timeout_;
    std::optional<std::chrono::milliseconds> write_timeout_;
};

}  // namespace pellorin::modbus
