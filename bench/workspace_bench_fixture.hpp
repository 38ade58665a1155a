/*
 * Builds one large workspace in memory, saves it once through WorkspaceService into a per-process
 * temporary folder, and keeps the saved file's text. A single lazily made static fixture serves
 * every benchmark, so the build and first save are never timed. A fixed random seed fills the
 * register values, so each run saves the same content. The folder is removed at exit unless
 * KEEP_BENCH_FILES is set.
 */
#pragma once
// A large workspace for the save and load benchmarks: 50 connections, 100
// sessions with 1,000 saved traffic-log entries each, 20 charts, saved once to
// a temporary folder; and the file's text for the anchors.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "workspace_service/workspace_fixture.hpp"
#include "workspace_service/workspace_service.hpp"

namespace pellorin::bench {

namespace fs = std::filesystem;

inline ConnectionConfig numbered_connection(int i) {
    auto c = testing::tcp_connection("conn-" + std::to_string(i), "Device " + std::to_string(i),
                                     "10.0.0." + std::to_string(i + 1));
    c.form_state = nlohmann::json{{"host", c.address}, {"unit", 1}};
    return c;
}

inline Workspace large_workspace() {
    // Fixed seed 7, so the register values, and with them the file's text and size, match from run
    // to run.
    std::mt19937 random(7);
    Workspace w;
    w.name = "Large plant";
    for (int i = 0; i < 50; ++i) w.connections.push_back(numbered_connection(i));
    for (int s = 0; s < 100; ++s) {
        MonitoringSessionConfig session;
        session.session_id = "session-" + std::to_string(s);
        session.ip = "10.0.0." + std::to_string(s % 50 + 1);
        session.port = 502;
        session.device_id = 1;
        session.reg_type = "holding_registers";
        session.count = 10;
        session.interval_ms = 1000;
        // Entries alternate request (even e) and response (odd e), with timestamps 1000 apart.
        for (int e = 0; e < 1000; ++e) {
            SavedModbusLogEntry entry;
            entry.timestamp = 1700000000000ull + static_cast<std::uint64_t>(e) * 1000;
            entry.direction = e % 2 ? "response" : "request";
            entry.hex_string = "00 01 00 00 00 17 01 03 14 00 0A 00 0B 00 0C 00 0D 00 0E 00 0F 00 10 00 11 00 12 00 13";
            entry.function_code = 3;
            entry.device_id = 1;
            SessionData data;
            data.register_type = "holding_registers";
            data.count = 10;
            for (int r = 0; r < 10; ++r) data.values.push_back(static_cast<std::uint16_t>(random()));
            // Set to an empty list first so the optional holds a value before the push_back below.
            data.hex_values = std::vector<std::string>();
            // Upper-case hex padded to four digits, e.g. 10 becomes 0x000A.
            for (auto v : data.values) data.hex_values->push_back(fmt::format("0x{:04X}", v));
            entry.session_data = std::move(data);
            session.saved_logs.push_back(std::move(entry));
        }
        for (int a = 0; a < 10; ++a) session.address_labels[std::to_string(a)] = "Label " + std::to_string(a);
        w.sessions.push_back(std::move(session));
    }
    for (int c = 0; c < 20; ++c) {
        ChartConfig chart;
        chart.id = "chart-" + std::to_string(c);
        chart.name = "Chart " + std::to_string(c);
        // The four series of chart c all point at session-c, registers 0 to 3.
        for (int s = 0; s < 4; ++s)
            chart.series.push_back({"series-" + std::to_string(s), "session-" + std::to_string(c), static_cast<std::uint16_t>(s),
                                    "Register " + std::to_string(s), "#ff0000", ChartAxis::Left, true});
        chart.time_window = {60, 0};
        chart.max_points = 1000;
        chart.left_axis = {0.0, 100.0, false, "Left"};
        chart.right_axis = {std::nullopt, std::nullopt, true, "Right"};
        w.charts.push_back(std::move(chart));
    }
    w.layout = LayoutConfig::default_layout();
    return w;
}

struct WorkspaceFixture {
    // The process id keeps concurrent runs out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("pellorin-ws-bench-" + std::to_string(::getpid()));
    WorkspaceService service{dir / "workspaces"};
    // Members initialize in declaration order, so dir, service, workspace and file are all ready
    // when the constructor body saves.
    Workspace workspace = large_workspace();
    fs::path file = dir / "workspaces" / "large.json";
    std::string text;

    WorkspaceFixture() {
        // The text read back here is what the anchor benchmarks parse and dump; the load benchmark
        // reads the same file.
        service.save_workspace_internal(workspace, file, false, WriteTurn(file));
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        text = s.str();
    }
    ~WorkspaceFixture() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        if (!std::getenv("KEEP_BENCH_FILES")) fs::remove_all(dir, ec);
    }
};

// Function-local static: built once on first use and destroyed at program exit.
inline WorkspaceFixture& workspace_fixture() {
    static WorkspaceFixture f;
    return f;
}

}  // namespace pellorin::bench
