#pragma once
// The monitoring engine: one loop that finds the due sessions on every turn
// and hands each device key's group to a thread of its own (DeviceWorkers),
// one shared connection per device key, each device's results reported as one
// batch. A device whose group from an earlier turn is still being polled is
// busy: its due sessions wait for a later turn, so a silent or slow device
// delays only its own sessions.
//
// Lock discipline: the session map and the transport pool are each held only
// for short copy and write-back steps, never together, and neither during a
// connect, a read or an emit.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/app_handle.hpp"
#include "modbus/bounded_timeouts.hpp"
#include "monitoring/clock.hpp"
#include "monitoring/device_workers.hpp"
#include "monitoring/monitoring_session.hpp"

namespace pellorin {

// Where the engine's diagnostic lines go.
class EngineConsole {
public:
    virtual ~EngineConsole() = default;
    virtual void out(const std::string& line);  // standard output
    virtual void err(const std::string& line);  // standard error
};

// How long the engine waits on a device before it gives the attempt up.
struct DeviceTimeLimits {
    std::chrono::milliseconds connect;
    std::chrono::milliseconds response;
};

// Where the groups of a turn are polled.
enum class DevicePolling {
    Independent,  // each device key on a worker thread; a busy key's sessions wait for a later turn
    InTurn,       // on the engine's own thread, one group after another (deterministic tests)
};

class MonitoringManager {
public:
    // One due session as the turn's snapshot holds it.
    struct DueSession {
        std::string id;
        MonitoringConfig config;
        MonoTime next_poll = 0;  // its due instant: last poll plus one interval
        std::uint64_t start = 0;  // the session's start this poll is for
    };

    MonitoringManager(std::shared_ptr<AppHandle> app, std::shared_ptr<SessionMap> sessions,
                      std::shared_ptr<TransportPool> transports,
                      std::shared_ptr<EngineClock> clock = std::make_shared<SystemClock>(),
                      std::shared_ptr<EngineConsole> console = std::make_shared<EngineConsole>(),
                      DeviceTimeLimits limits = {modbus::kBoundedConnectTimeout, modbus::kBoundedResponseTimeout},
                      DevicePolling polling = DevicePolling::Independent);

    // Loops for the life of the process.
    [[noreturn]] void run();
    // Loops until stop is set (checked once per turn).
    void run_until(const std::atomic<bool>& stop);

    // One pass of the loop, its sleep included. With independent polling the
    // groups it starts may still run when it returns.
    void turn();

    // Polls the due sessions of one device key over one transport.
    void process_device_sessions(const std::string& key, const std::vector<DueSession>& group);

    std::uint32_t turn_counter() const { return turn_counter_; }

private:
    MonitoringUpdate poll_session(const DueSession& session, modbus::Transport& transport, std::uint64_t timestamp,
                                  bool& healthy, const std::string& key);
    modbus::Transport open_transport(const MonitoringConfig& config) const;
    void run_group(const std::string& key, const std::vector<DueSession>& group) noexcept;
    void record_failure(const DueSession& session, const std::string& text);
    enum class GroupEnd { Connected, ConnectionFailed };  // failed: not opened, or discarded after the group
    // Sets the last poll each session's next one is counted from, once its
    // device's group is done, alike for all its sessions. A group that ended
    // in time keeps each session's fixed rate (its due instant), whatever the
    // replies. One that ended when a session was due again, or whose
    // connection failed, counts from its end: missed turns are dropped, not
    // sent back to back to a device that has just come back.
    void reschedule(const std::vector<DueSession>& group, GroupEnd end);
    void keep_current(const std::vector<DueSession>& group, std::vector<MonitoringUpdate>& updates);
    void clean_up();
    void emit(const std::string& event, const json::Json& payload, const char* failure_prefix);

    std::shared_ptr<AppHandle> app_;
    std::shared_ptr<SessionMap> sessions_;
    std::shared_ptr<TransportPool> transports_;
    std::shared_ptr<EngineClock> clock_;
    std::shared_ptr<EngineConsole> console_;
    DeviceTimeLimits limits_;
    std::uint32_t turn_counter_ = 0;
    std::vector<std::string> busy_keys_;  // reused by every turn
    // Last member: destroyed first, so no group outlives what it uses.
    std::unique_ptr<DeviceWorkers> workers_;
};

}  // namespace pellorin
