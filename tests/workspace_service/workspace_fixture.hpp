/*
 * Builds the sample configuration objects the workspace tests save and load, a temporary folder
 * that removes itself, and a clock whose time moves only when advance is called. Each callable
 * from FixedClock::clock shares one counter with the FixedClock that made it.
 */
#pragma once
// Small workspaces, a temporary workspaces folder and a clock the test moves.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "workspace_service/workspace_service.hpp"

namespace pellorin::testing {

inline ConnectionConfig tcp_connection(std::string id, std::string name, std::string address = "127.0.0.1",
                                       std::uint16_t port = 502) {
    ConnectionConfig c;
    c.id = std::move(id);
    c.name = std::move(name);
    c.address = std::move(address);
    c.port = port;
    c.timeout = {1, 0};
    c.protocol_params.tcp.connect_timeout = {1, 0};
    c.protocol_params.tcp.read_timeout = {1, 0};
    c.protocol_params.tcp.write_timeout = {1, 0};
    c.protocol_params.rtu.baud_rate = 9600;
    c.protocol_params.rtu.data_bits = 8;
    c.protocol_params.ascii.baud_rate = 19200;
    c.protocol_params.ascii.data_bits = 7;
    return c;
}

inline SavedModbusLogEntry log_entry(std::uint64_t timestamp, std::string direction = "request") {
    SavedModbusLogEntry e;
    e.timestamp = timestamp;
    e.direction = std::move(direction);
    e.hex_string = "00 01 00 00 00 06 01 03 00 00 00 0A";
    e.function_code = 3;
    e.device_id = 1;
    return e;
}

inline MonitoringSessionConfig session(std::string id, std::vector<SavedModbusLogEntry> logs = {}) {
    MonitoringSessionConfig s;
    s.session_id = std::move(id);
    s.ip = "192.168.1.10";
    s.port = 502;
    s.device_id = 1;
    s.reg_type = "holding_registers";
    s.start_address = 100;
    s.count = 10;
    s.interval_ms = 1000;
    s.saved_logs = std::move(logs);
    return s;
}

inline Workspace small_workspace(std::string name = "Plant") {
    Workspace w;
    w.name = std::move(name);
    w.connections.push_back(tcp_connection("c1", "PLC"));
    w.sessions.push_back(session("s1", {log_entry(1)}));
    w.layout = LayoutConfig::default_layout();
    return w;
}

// Reads the whole file as bytes, and a file that cannot be opened gives an empty string.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
    // The temporary stream closes at the end of the statement, so the file is complete on return;
    // an existing file is overwritten and a failure is not reported.
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder holding "workspaces", removed afterwards.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        // Two random_device draws in the name make a clash between parallel test processes
        // unlikely.
        path_ = std::filesystem::temp_directory_path() / ("pellorin-ws-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A wall clock that stands still until the test moves it.
class FixedClock {
public:
    explicit FixedClock(json::SystemTime start = json::SystemTime(std::chrono::seconds(1709622489)))
        : now_(std::make_shared<std::atomic<json::SystemTime::rep>>(start.time_since_epoch().count())) {}
    WorkspaceService::Clock clock() const {
        // The lambda copies the shared pointer, so a clock handed to a service keeps working after
        // the FixedClock is gone and sees every later advance.
        return [now = now_] { return json::SystemTime(json::SystemTime::duration(now->load())); };
    }
    void advance(std::chrono::nanoseconds by) {
        *now_ += std::chrono::duration_cast<json::SystemTime::duration>(by).count();
    }

private:
    std::shared_ptr<std::atomic<json::SystemTime::rep>> now_;
};

}  // namespace pellorin::testing
