#include "connection_service/register_read.hpp"

#include "modbus/bounded_timeouts.hpp"
#include "modbus/modbus_client.hpp"

namespace pellorin {

using json::Schema;

const Schema<ReadRegisterRequest>& ReadRegisterRequest::json_schema() {
    static const auto schema = Schema<ReadRegisterRequest>("ReadRegisterRequest")
                                   .field("ip", &ReadRegisterRequest::ip)
                                   .field("port", &ReadRegisterRequest::port)
                                   .field("device_id", &ReadRegisterRequest::device_id)
                                   .field("reg_type", &ReadRegisterRequest::reg_type)
                                   .field("start_address", &ReadRegisterRequest::start_address)
                                   .field("count", &ReadRegisterRequest::count);
    return schema;
}

const Schema<ReadRegisterResponse>& ReadRegisterResponse::json_schema() {
    static const auto schema = Schema<ReadRegisterResponse>("ReadRegisterResponse")
                                   .field("values", &ReadRegisterResponse::values)
                                   .field("hex_values", &ReadRegisterResponse::hex_values, json::Presence::Optional)
                                   .field("message", &ReadRegisterResponse::message);
    return schema;
}

namespace {

enum class Table { Holding, Input, Coils, DiscreteInputs };

std::optional<Table> table_named(const std::string& reg_type) {
    if (reg_type == "holding_registers") return Table::Holding;
    if (reg_type == "input_registers") return Table::Input;
    if (reg_type == "coils") return Table::Coils;
    if (reg_type == "discrete_inputs") return Table::DiscreteInputs;
    return std::nullopt;
}

const char* type_words(Table table) {
    switch (table) {
        case Table::Holding: return " holding registers from device ";
        case Table::Input: return " input registers from device ";
        case Table::Coils: return " coils from device ";
        case Table::DiscreteInputs: return " discrete inputs from device ";
    }
    return "";
}

std::vector<std::uint16_t> as_words(const std::vector<bool>& bits) { return {bits.begin(), bits.end()}; }

}  // namespace

ReadRegisterResponse read_register(const ReadRegisterRequest& request) {
    modbus::TransportOptions options;
    options.port = request.port;
    options.unit_id = request.device_id;
    options.connect_timeout = modbus::kBoundedConnectTimeout;
    options.read_timeout = modbus::kBoundedResponseTimeout;
    options.write_timeout = modbus::kBoundedResponseTimeout;

    // The register type is looked at only once the device is reached.
    std::optional<modbus::Transport> transport;
    try {
        transport.emplace(modbus::Transport::open(request.ip, options));
    } catch (const modbus::ConnectError& error) {
        throw RegisterReadError(std::string("Failed to connect to Modbus device: ") + error.what());
    }
    const auto table = table_named(request.reg_type);
    if (!table) throw RegisterReadError("Invalid register type");

    ReadRegisterResponse response;
    try {
        const auto address = request.start_address;
        const auto count = request.count;
        switch (*table) {
            case Table::Holding: response.values = transport->read_holding_registers(address, count); break;
            case Table::Input: response.values = transport->read_input_registers(address, count); break;
            case Table::Coils: response.values = as_words(transport->read_coils(address, count)); break;
            case Table::DiscreteInputs: response.values = as_words(transport->read_discrete_inputs(address, count)); break;
        }
    } catch (const modbus::ModbusError& error) {
        throw RegisterReadError(std::string("Modbus read error: ") + error.what());
    }
    if (*table == Table::Holding || *table == Table::Input) response.hex_values = format_hex_values(response.values);
    response.message = "Read " + std::to_string(request.count) + type_words(*table) + std::to_string(request.device_id);
    return response;
}

}  // namespace pellorin
