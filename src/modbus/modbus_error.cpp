/*
 * Builds the client's error values: each factory pairs an ErrorKind with a fixed display text.
 * exception() and invalid_data() turn a numeric code or a reason into a name through the two
 * lookup functions. timeout() reuses io(), so a timed-out error keeps the Io kind and the "I/O
 * error: " prefix and differs only in its timed_out flag.
 */
#include "modbus/modbus_error.hpp"

#include <system_error>

namespace pellorin::modbus {

const char* reason_name(InvalidDataReason reason) {
    switch (reason) {
        case InvalidDataReason::UnexpectedReplySize: return "UnexpectedReplySize";
        case InvalidDataReason::BytecountNotEven: return "BytecountNotEven";
        case InvalidDataReason::SendBufferEmpty: return "SendBufferEmpty";
        case InvalidDataReason::RecvBufferEmpty: return "RecvBufferEmpty";
        case InvalidDataReason::SendBufferTooBig: return "SendBufferTooBig";
        case InvalidDataReason::DecodingError: return "DecodingError";
        case InvalidDataReason::EncodingError: return "EncodingError";
        case InvalidDataReason::InvalidByteorder: return "InvalidByteorder";
    }
    // Reached only when reason holds a value outside the named enumerators, such as one cast from
    // an integer; the DecodingError text is then used.
    return "DecodingError";
}

const char* exception_name(std::uint8_t code) {
    static const char* const names[] = {
        "IllegalFunction", "IllegalDataAddress", "IllegalDataValue", "SlaveOrServerFailure",
        "Acknowledge", "SlaveOrServerBusy", "NegativeAcknowledge", "MemoryParity",
        "NotDefined", "GatewayPath", "GatewayTarget",
    };
    // Code maps to index code - 1, so 1 gives IllegalFunction and 11 gives GatewayTarget; 0 and
    // anything from 12 upward give nullptr.
    return code >= 1 && code <= 11 ? names[code - 1] : nullptr;
}

ModbusError::ModbusError(ErrorKind kind, std::string text, std::uint8_t exception_code)
    : kind_(kind), text_(std::move(text)), exception_code_(exception_code) {}

ModbusError ModbusError::exception(std::uint8_t code) {
    const char* name = exception_name(code);
    // An unnamed code such as 0 or 12 becomes an InvalidResponse error, so an Exception-kind error
    // always carries a named code.
    if (!name) return invalid_response();
    // The raw code is kept for exception_code(); every other factory leaves it at 0.
    return {ErrorKind::Exception, std::string("modbus exception: ") + name, code};
}

ModbusError ModbusError::io(std::string system_text) {
    return {ErrorKind::Io, "I/O error: " + system_text};
}

ModbusError ModbusError::timeout(std::string text) {
    ModbusError error = io(std::move(text));
    error.timed_out_ = true;
    return error;
}

ModbusError ModbusError::invalid_response() { return {ErrorKind::InvalidResponse, "invalid response"}; }

ModbusError ModbusError::invalid_data(InvalidDataReason reason) {
    return {ErrorKind::InvalidData, std::string("invalid data: ") + reason_name(reason)};
}

ModbusError ModbusError::invalid_function() { return {ErrorKind::InvalidFunction, "invalid modbus function"}; }
ModbusError ModbusError::parse_coil() { return {ErrorKind::ParseCoil, "parse coil could not be parsed"}; }
ModbusError ModbusError::parse_device_info() {
    return {ErrorKind::ParseDeviceInfo, "failed parsing device info as utf8"};
}

std::string os_error_text(int error_number) {
    // Appends the number to the system category's message for it, giving "<message> (os error N)".
    return std::system_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace pellorin::modbus
