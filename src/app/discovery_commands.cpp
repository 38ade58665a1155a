#include <memory>
#include <thread>

#include "app/commands.hpp"
#include "connection_service/connection_service.hpp"
#include "discovery/device_scan.hpp"
#include "discovery/ping.hpp"
#include "discovery/register_scan.hpp"
#include "discovery/scan_export.hpp"

namespace pellorin::app {

namespace {

// One request per call on the pooled connection, under its lock, with the unit id set first.
discovery::ItemReader pooled_reader(std::shared_ptr<PooledTransport> pooled) {
    return [pooled = std::move(pooled)](std::uint8_t unit_id, std::uint8_t function_code, std::uint16_t address) {
        return pooled->use([&](modbus::Transport& transport) {
            transport.set_unit_id(unit_id);
            return discovery::read_single_item(transport, function_code, address);
        });
    };
}

// Looks the connection up and starts the scan on a thread of its own, which
// nothing waits for; the scan is listed as running until it ends, so that
// cancel_scan can stop it. Answers the scan id.
template <class Config, class Run>
Json start_register_scan(Invocation& call, const Config& config, Run run) {
    std::string scan_id = discovery::new_scan_id();
    return call.state.connection_service->read([&](ConnectionService& service) -> Json {
        auto read = pooled_reader(service.get_connection(config.connection_id));
        auto cancelled = call.state.running_scans->add(scan_id);
        std::thread([app = call.state.app, scans = call.state.running_scans, scan_id, config, read = std::move(read),
                     cancelled = std::move(cancelled), run] {
            run(*app, scan_id, config, read, *cancelled);
            scans->remove(scan_id);
        }).detach();
        return scan_id;
    });
}

}  // namespace

void register_discovery_commands(CommandTable& table) {
    table.add("scan_slaves", [](Invocation& call) -> Json {
        auto config = call.arg<SlaveScanConfig>("config");
        return start_register_scan(call, config, discovery::run_slave_scan);
    });

    table.add("scan_addresses", [](Invocation& call) -> Json {
        auto config = call.arg<AddressScanConfig>("config");
        return start_register_scan(call, config, discovery::run_address_scan);
    });

    // No progress is kept: the scan's events carry it.
    table.add("get_scan_progress", [](Invocation& call) -> Json {
        call.arg<std::string>("scanId");
        return nullptr;
    });

    // The scan stops before its next target and still sends "scan-complete".
    table.add("cancel_scan", [](Invocation& call) -> Json {
        auto scan_id = call.arg<std::string>("scanId");
        call.state.running_scans->cancel(scan_id);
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
        call.state.scan_cancelled->cancel_running();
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
        auto file_path = call.optional_path_arg("filePath");
        std::string text = discovery::export_scan_results(results, format);
        if (!file_path) return text;
        discovery::write_whole_file(*file_path, text);
        return "Results exported to " + file_path->native();
    });
}

}  // namespace pellorin::app
