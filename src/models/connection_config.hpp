/*
 * Declares one device connection's settings: the protocol, where to reach the device, and one
 * parameter block per protocol. validate() and connection_string() read only the block that
 * matches protocol. Each record exposes a json_schema() for the json layer, and the EnumNames
 * specialisations give each enum's JSON spelling.
 */
#pragma once
// The settings of one device connection.

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"

namespace pellorin {

using json::Duration;

enum class ModbusProtocol : std::uint8_t { Tcp, Rtu, Ascii };
enum class Parity : std::uint8_t { None, Even, Odd };
enum class StopBits : std::uint8_t { One, Two };
enum class FlowControl : std::uint8_t { None, Software, Hardware };
enum class AddressingMode : std::uint8_t { ZeroBased, OneBased };

struct TcpParameters {
    Duration connect_timeout;
    Duration read_timeout;
    Duration write_timeout;
    bool keep_alive = false;
    bool no_delay = false;
    static const json::Schema<TcpParameters>& json_schema();
};

// The serial blocks: two record types with the same fields.
struct SerialParameters {
    std::uint32_t baud_rate = 0;
    std::uint8_t data_bits = 0;
    StopBits stop_bits = StopBits::One;
    Parity parity = Parity::None;
    FlowControl flow_control = FlowControl::None;
    Duration inter_frame_delay;
    Duration response_timeout;
};
// Distinct types so that each carries its own schema name while sharing the serial fields.
struct RtuParameters : SerialParameters {
    static const json::Schema<RtuParameters>& json_schema();
};
struct AsciiParameters : SerialParameters {
    static const json::Schema<AsciiParameters>& json_schema();
};

// All three blocks always exist; protocol selects which one is read.
struct ProtocolParameters {
    TcpParameters tcp;
    RtuParameters rtu;
    AsciiParameters ascii;
    static const json::Schema<ProtocolParameters>& json_schema();
};

struct ConnectionConfig {
    std::string id;
    std::string name;
    ModbusProtocol protocol = ModbusProtocol::Tcp;
    std::string address;
    // validate() refuses 0 for TCP; the serial protocols do not read it.
    std::uint16_t port = 0;
    Duration timeout;
    // validate() accepts 0 to 10.
    std::uint32_t retry_count = 0;
    AddressingMode addressing_mode = AddressingMode::ZeroBased;
    ProtocolParameters protocol_params;
    std::optional<nlohmann::json> form_state;  // the front end's own, kept as given

    // The first failing rule's text, or nothing when the settings are acceptable.
    std::optional<std::string> validate() const;
    std::string connection_string() const;

    static const json::Schema<ConnectionConfig>& json_schema();
};

}  // namespace pellorin

namespace pellorin::json {
// Names are indexed by enumerator value, so their order must follow the enum declaration:
// Parity::Odd, value 2, is "Odd". A new enumerator needs a name here and a larger array size.
template <> struct EnumNames<ModbusProtocol> { static constexpr std::array<std::string_view, 3> names{"Tcp", "Rtu", "Ascii"}; };
template <> struct EnumNames<Parity> { static constexpr std::array<std::string_view, 3> names{"None", "Even", "Odd"}; };
template <> struct EnumNames<StopBits> { static constexpr std::array<std::string_view, 2> names{"One", "Two"}; };
template <> struct EnumNames<FlowControl> { static constexpr std::array<std::string_view, 3> names{"None", "Software", "Hardware"}; };
template <> struct EnumNames<AddressingMode> { static constexpr std::array<std::string_view, 2> names{"ZeroBased", "OneBased"}; };
}  // namespace pellorin::json
