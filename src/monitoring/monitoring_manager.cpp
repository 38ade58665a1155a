#include "monitoring/monitoring_manager.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>

namespace pellorin {

namespace {

using namespace std::chrono_literals;
using modbus::FunctionCode;

constexpr auto kIdleSleep = 100ms;
constexpr auto kLongestWait = 50ms;
constexpr MonoTime kShortestPollingTurn = kNanosPerMilli;
constexpr std::uint32_t kTurnsBetweenCleanUps = 1000;
constexpr std::uint32_t kMaxConsecutiveErrors = 50;
constexpr std::size_t kMaxPooledTransports = 10;

FunctionCode read_function(RegisterKind kind) {
    switch (kind) {
        case RegisterKind::Coils: return FunctionCode::ReadCoils;
        case RegisterKind::DiscreteInputs: return FunctionCode::ReadDiscreteInputs;
        case RegisterKind::HoldingRegisters: return FunctionCode::ReadHoldingRegisters;
        case RegisterKind::InputRegisters: return FunctionCode::ReadInputRegisters;
    }
    return FunctionCode::ReadHoldingRegisters;
}

// The session a poll was sent for; null once it was removed, started again or
// given another block: its values would land on other registers.
MonitoringSession* session_as_polled(std::unordered_map<std::string, MonitoringSession>& map,
                              const MonitoringManager::DueSession& due) {
    auto it = map.find(due.id);
    if (it == map.end() || it->second.start != due.start) return nullptr;
    const auto& now = it->second.config;
    const bool same_block = now.start_address == due.config.start_address && now.count == due.config.count;
    return same_block ? &it->second : nullptr;
}

MonitoringUpdate failed_update(const std::string& id, std::uint64_t timestamp, std::string error) {
    return MonitoringUpdate{id, timestamp, {}, std::nullopt, false, std::move(error)};
}

}  // namespace

void EngineConsole::out(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void EngineConsole::err(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void SystemClock::sleep_for(std::chrono::nanoseconds span) { std::this_thread::sleep_for(span); }

MonitoringManager::MonitoringManager(std::shared_ptr<AppHandle> app, std::shared_ptr<SessionMap> sessions,
                                     std::shared_ptr<TransportPool> transports, std::shared_ptr<EngineClock> clock,
                                     std::shared_ptr<EngineConsole> console, DeviceTimeLimits limits,
                                     DevicePolling polling)
    : app_(std::move(app)),
      sessions_(std::move(sessions)),
      transports_(std::move(transports)),
      clock_(std::move(clock)),
      console_(std::move(console)),
      limits_(limits),
      workers_(polling == DevicePolling::Independent ? std::make_unique<DeviceWorkers>() : nullptr) {}

void MonitoringManager::run() {
    const std::atomic<bool> never{false};
    run_until(never);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // not reached
}

void MonitoringManager::run_until(const std::atomic<bool>& stop) {
    while (!stop.load(std::memory_order_relaxed)) {
        try {
            turn();
        } catch (const std::exception& e) {
            // Nothing may end the engine; the next turn starts afresh.
            console_->err(std::string("Monitoring turn failed: ") + e.what());
            clock_->sleep_for(kIdleSleep);
        }
    }
}

void MonitoringManager::turn() {
    const MonoTime started = clock_->now();

    // Device keys whose group of an earlier turn is still being polled. Read
    // before the snapshot: a group that finishes in between has written its
    // sessions back by then, so they are never polled twice for one due instant.
    std::uint64_t finished_groups = 0;
    busy_keys_.clear();
    if (workers_) finished_groups = workers_->busy_keys(busy_keys_);
    auto busy = [&](const MonitoringConfig& config) {
        if (busy_keys_.empty()) return false;
        const std::string key = device_key(config);
        return std::find(busy_keys_.begin(), busy_keys_.end(), key) != busy_keys_.end();
    };

    // The snapshot: the active sessions that are due, and how long until the
    // next of the others is.
    bool any_active = false;
    bool due_but_busy = false;
    std::optional<MonoTime> earliest_wait;
    std::vector<DueSession> due;
    const MonoTime now = clock_->now();
    sessions_->with([&](auto& map) {
        for (const auto& [id, session] : map) {
            if (!session.is_active) continue;
            any_active = true;
            const MonoTime next_poll = plus_millis(session.last_poll, session.config.interval_ms);
            if (next_poll <= now) {
                if (busy(session.config)) due_but_busy = true;
                else due.push_back({id, session.config, next_poll, session.start});
            } else if (!earliest_wait || next_poll - now < *earliest_wait) {
                earliest_wait = next_poll - now;
            }
        }
    });

    if (!any_active) {
        clock_->sleep_for(kIdleSleep);
        return;
    }
    if (due.empty()) {
        // Sleep until the next session is due (never spin on a short wait);
        // a device that is due but busy ends the wait as soon as it is free.
        const std::chrono::nanoseconds wait = earliest_wait ? clamp_span(*earliest_wait, kLongestWait) : kLongestWait;
        if (due_but_busy) workers_->wait_for_finish(finished_groups, wait);
        else clock_->sleep_for(wait);
        return;
    }

    // Group by device key, keeping the snapshot order within each group.
    std::vector<std::pair<std::string, std::vector<DueSession>>> groups;
    for (auto& session : due) {
        std::string key = device_key(session.config);
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
        if (it == groups.end()) it = groups.insert(groups.end(), {std::move(key), {}});
        it->second.push_back(std::move(session));
    }
    for (auto& [key, group] : groups) {
        if (workers_) {
            workers_->start(key, [this, key = key, group = std::move(group)] { run_group(key, group); });
        } else {
            process_device_sessions(key, group);
        }
    }

    if (++turn_counter_ >= kTurnsBetweenCleanUps) {
        turn_counter_ = 0;
        clean_up();
    }

    // A polling turn lasts at least 1 ms.
    const MonoTime elapsed = clock_->now() - started;
    if (elapsed < kShortestPollingTurn)
        clock_->sleep_for(std::chrono::nanoseconds(static_cast<std::int64_t>(kShortestPollingTurn - elapsed)));
}

void MonitoringManager::run_group(const std::string& key, const std::vector<DueSession>& group) noexcept {
    try {
        process_device_sessions(key, group);
    } catch (const std::exception& e) {
        // As a failed turn: reported, and the device is polled again later.
        try {
            console_->err(std::string("Monitoring turn failed: ") + e.what());
        } catch (...) {
        }
    } catch (...) {
    }
}

modbus::Transport MonitoringManager::open_transport(const MonitoringConfig& config) const {
    modbus::TransportOptions options;
    options.port = config.port;
    options.unit_id = config.device_id;
    // Bounded, so that a silent device gives its sessions up in time.
    options.connect_timeout = limits_.connect;
    options.read_timeout = limits_.response;
    options.write_timeout = limits_.response;
    return modbus::Transport::open(config.ip, options);
}

void MonitoringManager::process_device_sessions(const std::string& key, const std::vector<DueSession>& group) {
    std::optional<modbus::Transport> transport;
    transports_->with([&](auto& pool) {
        auto node = pool.extract(key);
        if (!node.empty()) transport.emplace(std::move(node.mapped()));
    });
    // A pooled connection that the device closed, or wrote into while no
    // request was out, is out of step: it is closed and a new one opened.
    if (transport && transport->needs_reopen()) transport.reset();

    if (!transport) {
        try {
            transport.emplace(open_transport(group.front().config));
        } catch (const std::exception& e) {
            std::vector<MonitoringUpdate> failures;
            for (const auto& session : group) failures.push_back(failed_update(session.id, clock_->wall_millis(), e.what()));
            // Retried one interval after this attempt, not on every turn.
            reschedule(group, GroupEnd::ConnectionFailed);
            keep_current(group, failures);
            for (const auto& failure : failures)
                emit("monitoring-update", json::write(failure), "Failed to emit monitoring error: ");
            return;
        }
    }

    bool healthy = true;
    std::vector<MonitoringUpdate> updates;
    updates.reserve(group.size());
    const std::uint64_t timestamp = clock_->wall_millis();
    for (const auto& session : group) updates.push_back(poll_session(session, *transport, timestamp, healthy, key));

    const bool kept = healthy && !transport->broken();
    if (kept) {
        transports_->with([&](auto& pool) { pool.insert_or_assign(key, std::move(*transport)); });
    } else {
        console_->out("Discarding unhealthy connection for " + key + " - will create fresh connection on next poll");
    }

    reschedule(group, kept ? GroupEnd::Connected : GroupEnd::ConnectionFailed);
    keep_current(group, updates);
    if (!updates.empty()) emit("monitoring-updates-batch", json::write(updates), "Failed to emit batch monitoring updates: ");
    // An unhealthy transport closes here, after the batch has gone out.
}

MonitoringUpdate MonitoringManager::poll_session(const DueSession& session, modbus::Transport& transport,
                                                 std::uint64_t timestamp, bool& healthy, const std::string& key) {
    const auto& config = session.config;
    auto fail = [&](std::string text) {
        record_failure(session, text);
        return failed_update(session.id, timestamp, std::move(text));
    };
    const auto kind = register_kind_named(config.reg_type);
    if (!kind) return fail("Invalid register type");

    const auto function = read_function(*kind);
    const auto code = static_cast<std::uint8_t>(function);
    auto request = create_log_entry(clock_->wall_millis(), session.id, "Tx",
                                    create_modbus_request_bytes(config.device_id, config.start_address, config.count, code),
                                    config.device_id);

    std::vector<std::uint16_t> values;
    std::optional<std::vector<std::string>> hex_values;
    std::vector<std::uint8_t> response_frame;
    try {
        // An earlier read of this group left the connection out of step (an
        // I/O error, a reply that did not match, bytes nobody asked for): this
        // read goes over a new one, so no stale frame is taken for its reply.
        if (transport.needs_reopen()) {
            transport.close();
            try {
                transport = open_transport(config);
            } catch (const modbus::ConnectError& e) {
                throw modbus::ModbusError::io(e.what());
            }
        }
        transport.set_unit_id(config.device_id);
        switch (function) {
            case FunctionCode::ReadHoldingRegisters:
            case FunctionCode::ReadInputRegisters:
                values = function == FunctionCode::ReadHoldingRegisters
                             ? transport.read_holding_registers(config.start_address, config.count)
                             : transport.read_input_registers(config.start_address, config.count);
                hex_values = format_hex_values(values);
                response_frame = create_modbus_register_response_bytes(code, values, config.device_id);
                break;
            default: {
                auto bits = function == FunctionCode::ReadCoils
                                ? transport.read_coils(config.start_address, config.count)
                                : transport.read_discrete_inputs(config.start_address, config.count);
                values.assign(bits.begin(), bits.end());
                response_frame = create_modbus_response_bytes(code, static_cast<std::uint16_t>(bits.size()), bits,
                                                              config.device_id);
                break;
            }
        }
    } catch (const modbus::ModbusError& error) {
        std::vector<ModbusLogEntry> entries;
        entries.push_back(std::move(request));
        entries.push_back(create_error_log(clock_->wall_millis(), session.id, config.device_id, error));
        sessions_->store_logs(session.id, std::move(entries), session.start);
        std::string text = std::string("Modbus read error: ") + error.what();
        // The connection cannot serve the next read when it is gone (an I/O
        // error) or out of step with the device (a reply the client could not
        // use); an exception reply leaves it as good as it was.
        const bool lost = error.kind() == modbus::ErrorKind::Io;
        if (lost || transport.broken()) healthy = false;
        if (lost) console_->out("Connection error detected for " + key + ": " + text + " - will reset connection");
        return fail(std::move(text));
    }

    std::vector<ModbusLogEntry> entries;
    entries.push_back(std::move(request));
    entries.push_back(create_log_entry_with_session_data(
        clock_->wall_millis(), session.id, "Rx", std::move(response_frame), config.device_id,
        SessionData{config.reg_type, config.start_address, config.count, values, hex_values}));
    sessions_->store_logs(session.id, std::move(entries), session.start);

    sessions_->with([&](auto& map) {
        auto* current = session_as_polled(map, session);
        if (!current) return;
        current->last_values = values;
        current->consecutive_errors = 0;
    });
    return MonitoringUpdate{session.id, timestamp, std::move(values), std::move(hex_values), true, std::nullopt};
}

void MonitoringManager::record_failure(const DueSession& session, const std::string& text) {
    std::optional<std::string> line;
    sessions_->with([&](auto& map) {
        auto* current = session_as_polled(map, session);
        if (!current) return;
        auto& s = *current;
        ++s.consecutive_errors;
        if (s.consecutive_errors > kMaxConsecutiveErrors) {
            s.is_active = false;
            line = "Disabled session " + session.id + " due to too many errors (" +
                   std::to_string(s.consecutive_errors) + ")";
        } else if (s.consecutive_errors % 10 == 0) {
            line = "Session " + session.id + " has " + std::to_string(s.consecutive_errors) + " consecutive errors";
        }
    });
    if (line) console_->out(*line);
}

void MonitoringManager::reschedule(const std::vector<DueSession>& group, GroupEnd end) {
    // Decided once for the group, never by one session's reply: sessions that
    // were due together stay together.
    const MonoTime ended = clock_->now();
    const bool late = std::any_of(group.begin(), group.end(), [&](const DueSession& session) {
        return ended >= plus_millis(session.next_poll, session.config.interval_ms);
    });
    const bool from_end = late || end == GroupEnd::ConnectionFailed;
    sessions_->with([&](auto& map) {
        for (const DueSession& session : group)
            if (auto* current = session_as_polled(map, session)) current->last_poll = from_end ? ended : session.next_poll;
    });
}

void MonitoringManager::keep_current(const std::vector<DueSession>& group, std::vector<MonitoringUpdate>& updates) {
    // updates[i] is the result of group[i]; a result whose session was removed,
    // started again or given another block since it was polled goes nowhere.
    std::size_t kept = 0;
    sessions_->with([&](auto& map) {
        for (std::size_t i = 0; i < updates.size(); ++i) {
            if (!session_as_polled(map, group[i])) continue;
            if (kept != i) updates[kept] = std::move(updates[i]);
            ++kept;
        }
    });
    updates.resize(kept);
}

void MonitoringManager::clean_up() {
    // Sessions are the user's and leave only through the commands; only
    // transports of devices no longer polled are let go here.
    std::unordered_map<std::string, modbus::Transport> dropped;
    transports_->with([&](auto& pool) {
        if (pool.size() > kMaxPooledTransports) dropped.swap(pool);
    });
    if (!dropped.empty()) console_->out("Cleared connection pool");
}

void MonitoringManager::emit(const std::string& event, const json::Json& payload, const char* failure_prefix) {
    try {
        app_->emit(event, payload);
    } catch (const std::exception& e) {
        console_->err(failure_prefix + std::string(e.what()));
    }
}

}  // namespace pellorin
