/*
 * Serves a single register read over a connection of its own, with fixed connect and response
 * limits, apart from the connection pool. The transport is opened first, then the register type
 * name is resolved, then one read of the matching kind is made. Coil and discrete input bits come
 * back as words of 0 or 1, and only register reads get hex texts. Connect and read failures are
 * rethrown as RegisterReadError, with a prefix naming the stage that failed.
 */
#include "connection_service/register_read.hpp"

#include "modbus/bounded_timeouts.hpp"
#include "modbus/modbus_client.hpp"
#include "models/register_records.hpp"

namespace pellorin {

using json::Schema;

const Schema<ReadRegisterRequest>& ReadRegisterRequest::json_schema() {
    // The request takes every field of RegisterBlock's schema under its own schema name.
    static const auto schema = Schema<ReadRegisterRequest>("ReadRegisterRequest").fields_of(RegisterBlock::json_schema());
    return schema;
}

const Schema<ReadRegisterResponse>& ReadRegisterResponse::json_schema() {
    // hex_values is Optional because bit reads leave it unset.
    static const auto schema = Schema<ReadRegisterResponse>("ReadRegisterResponse")
                                   .field("values", &ReadRegisterResponse::values)
                                   .field("hex_values", &ReadRegisterResponse::hex_values, json::Presence::Optional)
                                   .field("message", &ReadRegisterResponse::message);
    return schema;
}

namespace {

// The leading and trailing spaces let the message join count, words and device id, as in "Read 10
// holding registers from device 3".
const char* type_words(RegisterKind kind) {
    switch (kind) {
        case RegisterKind::HoldingRegisters: return " holding registers from device ";
        case RegisterKind::InputRegisters: return " input registers from device ";
        case RegisterKind::Coils: return " coils from device ";
        case RegisterKind::DiscreteInputs: return " discrete inputs from device ";
    }
    // Reached only for a value outside the four named kinds.
    return "";
}

// Each bit becomes the word 1 or 0.
std::vector<std::uint16_t> as_words(const std::vector<bool>& bits) { return {bits.begin(), bits.end()}; }

}  // namespace

ReadRegisterResponse read_register(const ReadRegisterRequest& request) {
    modbus::TransportOptions options;
    options.port = request.port;
    // The device id is the unit addressed over this connection.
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
    const auto kind = register_kind_named(request.reg_type);
    if (!kind) throw RegisterReadError("Invalid register type");

    ReadRegisterResponse response;
    try {
        const auto address = request.start_address;
        const auto count = request.count;
        switch (*kind) {
            case RegisterKind::HoldingRegisters: response.values = transport->read_holding_registers(address, count); break;
            case RegisterKind::InputRegisters: response.values = transport->read_input_registers(address, count); break;
            case RegisterKind::Coils: response.values = as_words(transport->read_coils(address, count)); break;
            case RegisterKind::DiscreteInputs: response.values = as_words(transport->read_discrete_inputs(address, count)); break;
        }
    } catch (const modbus::ModbusError& error) {
        throw RegisterReadError(std::string("Modbus read error: ") + error.what());
    }
    // Bit reads leave hex_values unset.
    if (*kind == RegisterKind::HoldingRegisters || *kind == RegisterKind::InputRegisters)
        response.hex_values = format_hex_values(response.values);
    response.message = "Read " + std::to_string(request.count) + type_words(*kind) + std::to_string(request.device_id);
    return response;
}

}  // namespace pellorin
