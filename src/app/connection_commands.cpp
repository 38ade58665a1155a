// Connection pool commands (each with an "enhanced" twin that answers alike),
// the one-shot register read and the four writes over a pooled connection.
#include <chrono>
#include <optional>

#include "app/commands.hpp"
#include "connection_service/connection_service.hpp"
#include "connection_service/register_read.hpp"
#include "models/errors.hpp"

namespace pellorin::app {

namespace {

// Runs f on the service with only the read side held; the service orders its
// own changes.
template <class F>
Json with_service(Invocation& call, F&& f) {
    return call.state.connection_service->read([&](ConnectionService& service) -> Json { return f(service); });
}

void add_twins(CommandTable& table, std::string_view plain, std::string_view enhanced, const Handler& handler) {
    table.add(plain, handler);
    table.add(enhanced, handler);
}

Handler disconnect_handler(std::string_view suffix) {
    return [suffix](Invocation& call) -> Json {
        auto id = call.arg<std::string>("connectionId");
        return with_service(call, [&](ConnectionService& s) {
            s.disconnect(id);
            return Json("Connection " + id + std::string(suffix));
        });
    };
}

// One write on a pooled connection: the transport is held for exactly the one
// request, and its outcome and time are counted in the connection's statistics.
template <class Write>
Json pooled_write(Invocation& call, const std::string& id, std::uint8_t slave_id, std::string_view failure_prefix,
                  const std::string& success, Write&& write) {
    return with_service(call, [&](ConnectionService& s) {
        auto transport = s.get_connection(id);
        const auto start = std::chrono::system_clock::now();
        std::optional<std::string> failure;
        try {
            transport->use([&](modbus::Transport& t) {
                t.set_unit_id(slave_id);
                write(t);
            });
        } catch (const modbus::ModbusError& error) {
            failure = std::string(failure_prefix) + error.what();
        }
        // The wall clock may have been set back meanwhile.
        const auto elapsed = std::max(std::chrono::system_clock::now() - start, std::chrono::system_clock::duration::zero());
        try {
            s.update_connection_stats(id, !failure, std::chrono::duration_cast<ResponseTime>(elapsed));
        } catch (const DrellisError&) {
            // The connection left the pool during the write; the write decides the answer.
        }
        if (failure) throw CommandError(*failure);
        return Json(success);
    });
}

std::string number(unsigned value) { return std::to_string(value); }

}  // namespace

void register_connection_commands(CommandTable& table) {
    add_twins(table, "test_connection", "test_enhanced_connection", [](Invocation& call) -> Json {
        auto config = call.arg<ConnectionConfig>("config");
        return with_service(call, [&](ConnectionService& s) { return Json(s.test_connection(config)); });
    });
    add_twins(table, "create_connection", "create_enhanced_connection", [](Invocation& call) -> Json {
        auto config = call.arg<ConnectionConfig>("config");
        return with_service(call, [&](ConnectionService& s) { return Json(s.create_connection(std::move(config))); });
    });
    add_twins(table, "get_connection_status", "get_enhanced_connection_stats", [](Invocation& call) -> Json {
        auto id = call.arg<std::string>("connectionId");
        return with_service(call, [&](ConnectionService& s) { return json::write(s.get_connection_stats(id)); });
    });
    add_twins(table, "get_connection_health", "get_enhanced_connection_health", [](Invocation& call) -> Json {
        auto id = call.arg<std::string>("connectionId");
        return with_service(call, [&](ConnectionService& s) { return json::write(s.get_connection_health(id)); });
    });
    table.add("disconnect_connection", disconnect_handler(" disconnected successfully"));
    table.add("disconnect_enhanced_connection", disconnect_handler(" disconnected"));
    add_twins(table, "list_connections", "list_enhanced_connections", [](Invocation& call) -> Json {
        return with_service(call, [](ConnectionService& s) { return Json(s.list_connections()); });
    });

    table.add("read_register", [](Invocation& call) -> Json {
        auto request = call.arg<ReadRegisterRequest>("req");
        return json::write(read_register(request));
    });

    table.add("write_coil", [](Invocation& call) -> Json {
        auto id = call.arg<std::string>("connectionId");
        auto slave = call.arg<std::uint8_t>("slaveId");
        auto address = call.arg<std::uint16_t>("address");
        auto value = call.arg<bool>("value");
        const auto success = "Successfully wrote coil " + number(address) + " to " + (value ? "ON" : "OFF") +
                             " on slave " + number(slave);
        return pooled_write(call, id, slave, "Failed to write coil: ", success,
                            [&](modbus::Transport& t) { t.write_single_coil(address, value); });
    });
    table.add("write_register", [](Invocation& call) -> Json {
        auto id = call.arg<std::string>("connectionId");
        auto slave = call.arg<std::uint8_t>("slaveId");
        auto address = call.arg<std::uint16_t>("address");
        auto value = call.arg<std::uint16_t>("value");
        const auto success = "Successfully wrote value " + number(value) + " to register " + number(address) +
                             " on slave " + number(slave);
        return pooled_write(call, id, slave, "Failed to write register: ", success,
                            [&](modbus::Transport& t) { t.write_single_register(address, value); });
    });
    table.add("write_multiple_coils", [](Invocation& call) -> Json {
        auto id = call.arg<std::string>("connectionId");
        auto slave = call.arg<std::uint8_t>("slaveId");
        auto start = call.arg<std::uint16_t>("startAddress");
        auto values = call.arg<std::vector<bool>>("values");
        const auto success = "Successfully wrote " + std::to_string(values.size()) + " coils starting at address " +
                             number(start) + " on slave " + number(slave);
        return pooled_write(call, id, slave, "Failed to write coils: ", success,
                            [&](modbus::Transport& t) { t.write_multiple_coils(start, values); });
    });
    table.add("write_multiple_registers", [](Invocation& call) -> Json {
        auto id = call.arg<std::string>("connectionId");
        auto slave = call.arg<std::uint8_t>("slaveId");
        auto start = call.arg<std::uint16_t>("startAddress");
        auto values = call.arg<std::vector<std::uint16_t>>("values");
        const auto success = "Successfully wrote " + std::to_string(values.size()) + " values starting at register " +
                             number(start) + " on slave " + number(slave);
        return pooled_write(call, id, slave, "Failed to write registers: ", success,
                            [&](modbus::Transport& t) { t.write_multiple_registers(start, values); });
    });
}

}  // namespace pellorin::app
