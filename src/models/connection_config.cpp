/*
 * Declares the JSON field layout of each connection-settings record and checks a loaded
 * configuration before use. Each json_schema() builds its Schema once in a function-local static
 * and returns a reference, so all callers share one instance. validate() applies the rules of the
 * chosen protocol, then the retry limit common to all protocols. connection_string() gives a short
 * label for the same protocol choice.
 */
#include "models/connection_config.hpp"

namespace pellorin {

using json::Presence;
using json::Schema;

const Schema<TcpParameters>& TcpParameters::json_schema() {
    static const auto schema = Schema<TcpParameters>("TcpParameters")
                                   .field("connect_timeout", &TcpParameters::connect_timeout)
                                   .field("read_timeout", &TcpParameters::read_timeout)
                                   .field("write_timeout", &TcpParameters::write_timeout)
                                   .field("keep_alive", &TcpParameters::keep_alive)
                                   .field("no_delay", &TcpParameters::no_delay);
    return schema;
}

// RTU and ASCII share the SerialParameters fields, so one template builds both schemas, which
// differ only in the record name.
template <class T>
static Schema<T> serial_schema(std::string_view name) {
    return Schema<T>(name)
        .field("baud_rate", &T::baud_rate)
        .field("data_bits", &T::data_bits)
        .field("stop_bits", &T::stop_bits)
        .field("parity", &T::parity)
        .field("flow_control", &T::flow_control)
        .field("inter_frame_delay", &T::inter_frame_delay)
        .field("response_timeout", &T::response_timeout);
}

const Schema<RtuParameters>& RtuParameters::json_schema() {
    static const auto schema = serial_schema<RtuParameters>("RtuParameters");
    return schema;
}

const Schema<AsciiParameters>& AsciiParameters::json_schema() {
    static const auto schema = serial_schema<AsciiParameters>("AsciiParameters");
    return schema;
}

const Schema<ProtocolParameters>& ProtocolParameters::json_schema() {
    static const auto schema = Schema<ProtocolParameters>("ProtocolParameters")
                                   .field("tcp", &ProtocolParameters::tcp)
                                   .field("rtu", &ProtocolParameters::rtu)
                                   .field("ascii", &ProtocolParameters::ascii);
    return schema;
}

const Schema<ConnectionConfig>& ConnectionConfig::json_schema() {
    // Only formState is marked Presence::Omittable, and its key is the only camelCase one; the
    // rest match the member names.
    static const auto schema = Schema<ConnectionConfig>("ConnectionConfig")
                                   .field("id", &ConnectionConfig::id)
                                   .field("name", &ConnectionConfig::name)
                                   .field("protocol", &ConnectionConfig::protocol)
                                   .field("address", &ConnectionConfig::address)
                                   .field("port", &ConnectionConfig::port)
                                   .field("timeout", &ConnectionConfig::timeout)
                                   .field("retry_count", &ConnectionConfig::retry_count)
                                   .field("addressing_mode", &ConnectionConfig::addressing_mode)
                                   .field("protocol_params", &ConnectionConfig::protocol_params)
                                   .field("formState", &ConnectionConfig::form_state, Presence::Omittable);
    return schema;
}

namespace {

// Shorter than one millisecond counts as no time-out at all.
bool under_one_millisecond(const Duration& d) { return d.secs == 0 && d.nanos < 1000000u; }

// Checks the rules both serial protocols share and returns the first failing text: an empty port
// path, a zero baud rate, data bits outside 5 to 8 (9 fails), or a response timeout under 1 ms.
std::optional<std::string> validate_serial(const std::string& address, const SerialParameters& p) {
    if (address.empty()) return "Serial port path cannot be empty";
    if (p.baud_rate == 0) return "Baud rate must be greater than 0";
    if (p.data_bits < 5 || p.data_bits > 8) return "Data bits must be 5, 6, 7, or 8";
    // Example: 0 s plus 999999 ns counts as no timeout and fails, while 0 s plus 1000000 ns
    // passes.
    if (under_one_millisecond(p.response_timeout)) return "Response timeout must be greater than 0";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ConnectionConfig::validate() const {
    switch (protocol) {
        case ModbusProtocol::Tcp:
            // For TCP only connect_timeout is checked; zero read or write timeouts pass.
            if (address.empty()) return "TCP address cannot be empty";
            if (port == 0) return "TCP port must be greater than 0";
            if (under_one_millisecond(protocol_params.tcp.connect_timeout)) return "TCP connect timeout must be greater than 0";
            break;
        case ModbusProtocol::Rtu:
            // Each serial branch tests its own block, so a filled rtu block does not satisfy an
            // Ascii configuration.
            if (auto failure = validate_serial(address, protocol_params.rtu)) return failure;
            break;
        case ModbusProtocol::Ascii:
            if (auto failure = validate_serial(address, protocol_params.ascii)) return failure;
            break;
    }
    // Checked only after the protocol rules pass; 10 is accepted and 11 refused.
    if (retry_count > 10) return "Retry count should not exceed 10";
    return std::nullopt;
}

std::string ConnectionConfig::connection_string() const {
    switch (protocol) {
        // Example: address "host" and port 502 give "host:502"; a serial config gives "<path> @
        // 9600 baud".
        case ModbusProtocol::Tcp: return fmt::format("{}:{}", address, port);
        case ModbusProtocol::Rtu: return fmt::format("{} @ {} baud", address, protocol_params.rtu.baud_rate);
        case ModbusProtocol::Ascii: return fmt::format("{} @ {} baud", address, protocol_params.ascii.baud_rate);
    }
    // Reached only when protocol holds a value outside the three enumerators.
    return address;
}

}  // namespace pellorin
