#pragma once
// The pool of Modbus TCP connections the user created, each under an id,
// with per-connection request statistics and a health grade.
//
// Callers take only the read side of the service's own lock; the pool and
// each connection's statistics have locks of their own (order: pool, then
// statistics). No network exchange happens under either of them.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "models/connection_config.hpp"
#include "modbus/modbus_client.hpp"

namespace pellorin {

enum class ConnectionHealth : std::uint8_t { Healthy, Degraded, Unhealthy, Disconnected };

// Nanoseconds as an unsigned count, so an average never goes negative.
using ResponseTime = std::chrono::duration<std::uint64_t, std::nano>;

struct ConnectionStats {
    std::uint64_t total_requests = 0;
    std::uint64_t successful_requests = 0;
    std::uint64_t failed_requests = 0;
    ResponseTime average_response_time{0};
    ConnectionHealth health = ConnectionHealth::Disconnected;

    // Counts one request, grades health by the rule of its outcome and folds
    // its time into the moving average.
    void record(bool success, ResponseTime response_time);

    bool operator==(const ConnectionStats&) const = default;
};

// One pooled TCP connection, shared by every holder of its handle. Users hold
// it for exactly one exchange and set the unit id they address first.
class PooledTransport {
public:
    PooledTransport(std::string host, modbus::TransportOptions options, modbus::Transport transport);

    // Runs f(modbus::Transport&) with the transport locked. A transport that an
    // earlier exchange left broken (I/O error or out-of-step reply), or that
    // holds bytes no request asked for, is reopened first with the same
    // settings and unit id, so one bad exchange does not spoil the connection
    // for good; a failed reopen throws ModbusError (I/O).
    template <class F>
    decltype(auto) use(F&& f) {
        std::lock_guard lock(mutex_);
        if (transport_.needs_reopen()) reopen();
        return std::forward<F>(f)(transport_);
    }

private:
    void reopen();  // needs mutex_

    const std::string host_;
    const modbus::TransportOptions options_;
    std::mutex mutex_;
    modbus::Transport transport_;
};

class ConnectionService {
public:
    static constexpr std::size_t kMaxConnections = 50;

    ConnectionService() = default;

    // Validates, opens the transport and pools it under the config's id (or a
    // fresh UUID v4), replacing an entry with the same id.
    std::string create_connection(ConnectionConfig config);
    // True when the device answers reading holding register 0, or refuses it
    // with an exception, or times out; false when it cannot be reached.
    bool test_connection(const ConnectionConfig& config);
    // A newly opened transport owned by the caller (not pooled, not validated).
    modbus::Transport create_transport(const ConnectionConfig& config);

    std::shared_ptr<PooledTransport> get_connection(const std::string& id);
    void disconnect(const std::string& id);
    std::vector<std::string> list_connections();

    ConnectionStats get_connection_stats(const std::string& id);
    ConnectionHealth get_connection_health(const std::string& id);
    void update_connection_stats(const std::string& id, bool success, ResponseTime response_time);
    void update_connection_health(const std::string& id, ConnectionHealth health);

private:
    struct Statistics {
        std::shared_mutex mutex;
        ConnectionStats stats;
    };
    struct ManagedConnection {
        std::shared_ptr<PooledTransport> transport;
        std::shared_ptr<Statistics> stats;
    };

    // The entry's statistics, under the pool's read lock; throws "Connection not found".
    template <class F>
    decltype(auto) with_stats(const std::string& id, F&& f);

    std::shared_mutex pool_mutex_;
    std::unordered_map<std::string, ManagedConnection> pool_;
};

// The transport settings a pooled connection is opened with.
modbus::TransportOptions transport_options(const ConnectionConfig& config);

}  // namespace pellorin

namespace pellorin::json {

template <> struct EnumNames<ConnectionHealth> {
    static constexpr std::array<std::string_view, 4> names{"Healthy", "Degraded", "Unhealthy", "Disconnected"};
};

// Written only (the statistics commands); the average in whole milliseconds.
template <> struct Codec<ConnectionStats> {
    static Json write(const ConnectionStats& stats);
};

}  // namespace pellorin::json
