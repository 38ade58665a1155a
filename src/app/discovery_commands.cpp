#include <memory>

#include "app/commands.hpp"
#include "discovery/device_scan.hpp"
#include "discovery/ping.hpp"
#include "discovery/register_scan.hpp"
#include "discovery/scan_export.hpp"

namespace pellorin::app {

void register_discovery_commands(CommandTable& table) {
    // Nothing keeps track of a running unit-id or address scan.
    table.add("get_scan_progress", [](Invocation& call) -> Json {
        call.arg<std::string>("scanId");
        return nullptr;
    });

    table.add("cancel_scan", [](Invocation& call) -> Json {
        auto scan_id = call.arg<std::string>("scanId");
        return "Scan " + scan_id + " cancellation requested";
    });

    // Answers when the whole scan is over; the probes block, so the scan runs
    // on a thread of its own rather than on a command worker.
    table.add("scan_device_range", [](Invocation& call) -> Json {
        auto request = call.arg<discovery::DeviceScanRequest>("request");
        return answer_from_own_thread(call, [app = call.state.app, flag = call.state.scan_cancelled, request] {
            return json::write(discovery::scan_device_range(*app, *flag, request));
        });
    });

    table.add("cancel_device_scan", [](Invocation& call) -> Json {
        call.state.scan_cancelled->with([](bool& flag) { flag = true; });
        return "Scan cancellation requested";
    });

    // Up to 10 s (echo, then the TCP fallback) on a thread of its own.
    table.add("ping_device", [](Invocation& call) -> Json {
        auto ip = call.arg<std::string>("ip");
        auto port = call.arg<std::uint16_t>("port");
        return answer_from_own_thread(call, [ip, port] { return json::write(discovery::ping_device(ip, port)); });
    });

    table.add("export_scan_results", [](Invocation& call) -> Json {
        auto results = call.arg<CompleteScanResults>("results");
        auto format = call.arg<std::string>("format");
        auto file_path = call.optional_arg<std::string>("filePath");
        std::string text = discovery::export_scan_results(results, format);
        if (!file_path) return text;
        discovery::write_whole_file(*file_path, text);
        return "Results exported to " + *file_path;
    });
}

}  // namespace pellorin::app
