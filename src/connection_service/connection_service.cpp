/*
 * Keeps a pool of open Modbus TCP transports keyed by id, each paired with its own statistics
 * record, and turns the configured time limits into transport options. create_connection validates
 * the config and opens the transport before it takes the pool's write lock, so no network exchange
 * runs under that lock. The pool size is checked once under the read lock and again under the
 * write lock. Lookups hand out shared handles, so a transport that disconnect removes, or that a
 * new creation replaces, stays usable by its holders until the last handle goes. Statistics calls
 * find the entry under the pool's read lock and then lock that entry's own mutex.
 */
#include "connection_service/connection_service.hpp"

#include <uuid/uuid.h>

#include <algorithm>
#include <limits>

#include "models/errors.hpp"

namespace pellorin {

namespace {

constexpr const char* kComponent = "ConnectionService";

// Makes a random (version 4) UUID as 36 lowercase characters; the buffer has 37 to hold the
// terminating null.
std::string new_uuid() {
    uuid_t raw;
    uuid_generate_random(raw);
    char text[37];
    uuid_unparse_lower(raw, text);
    return text;
}

DrellisError limit_error() {
    return DrellisError::system(kComponent, "Maximum number of connections (" +
                                                std::to_string(ConnectionService::kMaxConnections) + ") reached");
}

DrellisError not_found(const std::string& id) { return DrellisError::connection(id, "Connection not found"); }

// Whole milliseconds, rounded up so a sub-millisecond limit stays a limit;
// capped so deadline arithmetic cannot overflow.
std::chrono::milliseconds time_limit(const json::Duration& d) {
    // The cap is 365 days in milliseconds, 31,536,000,000.
    constexpr std::uint64_t cap = 365ull * 24 * 3600 * 1000;
    std::uint64_t ms = std::min(d.as_millis(), cap);
    // At the cap no millisecond is added, so the result never goes above it.
    if (ms < cap && d.nanos % 1000000u != 0) ++ms;
    return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

// Grades by the ratio that matches the outcome just recorded. After a success it uses the share of
// successes: 0.9 and above is healthy, 0.7 and above is degraded. After a failure it uses the
// share of failures: below 0.3 is healthy, below 0.5 is degraded. total is at least 1 because
// record counts the request first. Example: 8 successes in 10 after a success give 0.8, so
// Degraded; 2 failures in 10 after a failure give 0.2, so Healthy.
ConnectionHealth grade(bool success, const ConnectionStats& s) {
    const double total = static_cast<double>(s.total_requests);
    if (success) {
        const double ratio = static_cast<double>(s.successful_requests) / total;
        if (ratio >= 0.9) return ConnectionHealth::Healthy;
        if (ratio >= 0.7) return ConnectionHealth::Degraded;
        return ConnectionHealth::Unhealthy;
    }
    const double ratio = static_cast<double>(s.failed_requests) / total;
    if (ratio < 0.3) return ConnectionHealth::Healthy;
    if (ratio < 0.5) return ConnectionHealth::Degraded;
    return ConnectionHealth::Unhealthy;
}

}  // namespace

void ConnectionStats::record(bool success, ResponseTime response_time) {
    ++total_requests;
    ++(success ? successful_requests : failed_requests);
    health = grade(success, *this);

    // The first request has no earlier average to blend with, so it sets the average directly.
    if (total_requests == 1) {
        average_response_time = response_time;
        return;
    }
    // This is an exponential moving average that gives the new time a weight of 0.1: an average of
    // 100 ns and a new time of 200 ns give 110 ns. It is computed in double so that large counts
    // cannot overflow the products.
    const double blended = 0.9 * static_cast<double>(average_response_time.count()) +
                           0.1 * static_cast<double>(response_time.count());
    // 2^64 itself is not representable in the count, so anything from there up saturates.
    constexpr double limit = 18446744073709551616.0;
    average_response_time = ResponseTime(blended >= limit ? std::numeric_limits<std::uint64_t>::max()
                                         : blended <= 0   ? 0
                                                          : static_cast<std::uint64_t>(blended));
}

modbus::TransportOptions transport_options(const ConnectionConfig& config) {
    const auto& tcp = config.protocol_params.tcp;
    modbus::TransportOptions options;
    options.port = config.port;
    // Unit id 1 is only what the transport opens with; users of a pooled connection set the unit
    // id they address before each exchange.
    options.unit_id = 1;
    options.connect_timeout = time_limit(tcp.connect_timeout);
    options.read_timeout = time_limit(tcp.read_timeout);
    options.write_timeout = time_limit(tcp.write_timeout);
    return options;
}

// ---- pooled transport ----------------------------------------------------

PooledTransport::PooledTransport(std::string host, modbus::TransportOptions options, modbus::Transport transport)
    : host_(std::move(host)), options_(options), transport_(std::move(transport)) {}

void PooledTransport::reopen() {
    // The reopened transport is built from options_, which carries the opening unit id. So the
    // unit id that was last set is read here before closing and set again afterward.
    const std::uint8_t unit_id = transport_.unit_id();
    transport_.close();
    try {
        transport_ = modbus::Transport::open(host_, options_);
    } catch (const modbus::ConnectError& error) {
        // Callers of use handle ModbusError, so a failed reopen is reported as an I/O kind of it
        // rather than as a ConnectError.
        throw modbus::ModbusError::io(error.what());
    }
    transport_.set_unit_id(unit_id);
}

// ---- service ---------------------------------------------------------------

std::string ConnectionService::create_connection(ConnectionConfig config) {
    // Validation comes first, so an invalid config never opens a socket.
    if (auto failure = config.validate()) throw DrellisError::configuration("connection_config", *failure);
    {
        std::shared_lock lock(pool_mutex_);
        // This early refusal runs under the read lock, before any transport is opened.
        if (pool_.size() >= kMaxConnections) throw limit_error();
    }
    // An empty id gets a fresh UUID. A given id that is already pooled replaces that entry below.
    std::string id = config.id.empty() ? new_uuid() : config.id;

    // The transport opens here, outside both locks. A connect failure throws DrellisError from
    // create_transport, and nothing is pooled.
    ManagedConnection entry{
        std::make_shared<PooledTransport>(config.address, transport_options(config), create_transport(config)),
        std::make_shared<Statistics>(),
    };
    ManagedConnection replaced;  // dropped after the lock is released
    {
        std::unique_lock lock(pool_mutex_);
        // Creations running side by side may all have passed the test above.
        auto existing = pool_.find(id);
        // Replacing an existing id does not grow the pool, so only a new id is refused at the
        // limit.
        if (existing == pool_.end() && pool_.size() >= kMaxConnections) throw limit_error();
        if (existing != pool_.end()) replaced = std::exchange(existing->second, std::move(entry));
        else pool_.emplace(id, std::move(entry));
    }
    // A new connection starts graded Healthy rather than keeping the statistics' default of
    // Disconnected.
    update_connection_health(id, ConnectionHealth::Healthy);
    return id;
}

// Opens a throwaway transport that is never pooled and is dropped on return.
bool ConnectionService::test_connection(const ConnectionConfig& config) {
    if (auto failure = config.validate()) throw DrellisError::configuration("connection_config", *failure);
    std::optional<modbus::Transport> transport;
    try {
        transport.emplace(create_transport(config));
    } catch (const DrellisError&) {
        // Any DrellisError from create_transport counts as unreachable, including the one raised
        // for a protocol other than TCP.
        return false;
    }
    try {
        transport->read_holding_registers(0, 1);
        return true;
    } catch (const modbus::ModbusError& error) {
        // A device that times out or refuses with an exception is there.
        return error.timed_out() || error.kind() == modbus::ErrorKind::Exception;
    }
}

// Only TCP is opened. RTU and ASCII configs throw a configuration error that names the protocol.
modbus::Transport ConnectionService::create_transport(const ConnectionConfig& config) {
    if (config.protocol != ModbusProtocol::Tcp)
        throw DrellisError::configuration("protocol", "RTU and ASCII protocols are not yet implemented",
                                          std::string(json::variant_name(config.protocol)));
    try {
        return modbus::Transport::open(config.address, transport_options(config));
    } catch (const modbus::ConnectError& error) {
        throw DrellisError::connection(config.id, std::string("Failed to create TCP transport: ") + error.what());
    }
}

// The caller's copy of the handle keeps the transport alive even if the entry is removed from the
// pool afterward.
std::shared_ptr<PooledTransport> ConnectionService::get_connection(const std::string& id) {
    std::shared_lock lock(pool_mutex_);
    auto found = pool_.find(id);
    if (found == pool_.end()) throw DrellisError::connection(id, "Connection not found in pool");
    return found->second.transport;
}

void ConnectionService::disconnect(const std::string& id) {
    // removed is declared before lock, so it is destroyed after the lock is released. The last
    // pooled handles to the transport and statistics therefore go without blocking other pool
    // users.
    ManagedConnection removed;  // closes after the lock is released
    std::unique_lock lock(pool_mutex_);
    auto found = pool_.find(id);
    if (found == pool_.end()) throw not_found(id);
    removed = std::move(found->second);
    pool_.erase(found);
}

std::vector<std::string> ConnectionService::list_connections() {
    std::shared_lock lock(pool_mutex_);
    std::vector<std::string> ids;
    ids.reserve(pool_.size());
    // The order follows the unordered map, so it is unspecified and may differ between calls.
    for (const auto& [id, entry] : pool_) ids.push_back(id);
    return ids;
}

template <class F>
decltype(auto) ConnectionService::with_stats(const std::string& id, F&& f) {
    // The pool's read lock is held while f runs, so f takes the statistics lock second, keeping
    // the order pool then statistics.
    std::shared_lock lock(pool_mutex_);
    auto found = pool_.find(id);
    if (found == pool_.end()) throw not_found(id);
    return std::forward<F>(f)(*found->second.stats);
}

ConnectionStats ConnectionService::get_connection_stats(const std::string& id) {
    // Returns a copy taken under the statistics' read lock, so the counts and the health grade
    // agree with each other.
    return with_stats(id, [](Statistics& s) {
        std::shared_lock lock(s.mutex);
        return s.stats;
    });
}

ConnectionHealth ConnectionService::get_connection_health(const std::string& id) {
    return with_stats(id, [](Statistics& s) {
        std::shared_lock lock(s.mutex);
        return s.stats.health;
    });
}

void ConnectionService::update_connection_stats(const std::string& id, bool success, ResponseTime response_time) {
    // Takes the write lock because record changes several fields that readers must see together.
    with_stats(id, [&](Statistics& s) {
        std::unique_lock lock(s.mutex);
        s.stats.record(success, response_time);
    });
}

void ConnectionService::update_connection_health(const std::string& id, ConnectionHealth health) {
    with_stats(id, [&](Statistics& s) {
        std::unique_lock lock(s.mutex);
        s.stats.health = health;
    });
}

}  // namespace pellorin

namespace pellorin::json {

Json Codec<ConnectionStats>::write(const ConnectionStats& stats) {
    using std::chrono::duration_cast;
    using Millis = std::chrono::duration<std::uint64_t, std::milli>;
    Json out = Json::object();
    out["total_requests"] = stats.total_requests;
    out["successful_requests"] = stats.successful_requests;
    out["failed_requests"] = stats.failed_requests;
    // duration_cast truncates toward zero: an average of 1,999,999 ns is written as 1 ms.
    out["average_response_time_ms"] = duration_cast<Millis>(stats.average_response_time).count();
    out["health"] = Codec<ConnectionHealth>::write(stats.health);
    return out;
}

}  // namespace pellorin::json
