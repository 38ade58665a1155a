#pragma once
// Errors of the Modbus TCP client. what() is the display text that reaches
// the user inside the services' own messages, so the texts are fixed.

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace pellorin::modbus {

enum class ErrorKind {
    Exception,        // the device answered with an exception code
    Io,               // socket failure or timeout
    InvalidResponse,  // the reply does not match the request
    InvalidData,      // a limit refused before sending, or a wrong reply size
    InvalidFunction,
    ParseCoil,
    ParseDeviceInfo,
};

enum class InvalidDataReason {
    UnexpectedReplySize,
    BytecountNotEven,
    SendBufferEmpty,
    RecvBufferEmpty,
    SendBufferTooBig,
    DecodingError,
    EncodingError,
    InvalidByteorder,
};

const char* reason_name(InvalidDataReason reason);

// Name of a standard exception code (1 to 11), nullptr for any other code.
const char* exception_name(std::uint8_t code);

class ModbusError : public std::exception {
public:
    // Codes outside 1 to 11 have no name and count as an invalid response.
    static ModbusError exception(std::uint8_t code);
    static ModbusError io(std::string system_text);
    // An I/O error whose cause is a time limit that ran out.
    static ModbusError timeout(std::string text);
    static ModbusError invalid_response();
    static ModbusError invalid_data(InvalidDataReason reason);
    static ModbusError invalid_function();
    static ModbusError parse_coil();
    static ModbusError parse_device_info();

    ErrorKind kind() const noexcept { return kind_; }
    std::uint8_t exception_code() const noexcept { return exception_code_; }
    bool timed_out() const noexcept { return timed_out_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    ModbusError(ErrorKind kind, std::string text, std::uint8_t exception_code = 0);

    ErrorKind kind_;
    std::string text_;
    std::uint8_t exception_code_;
    bool timed_out_ = false;
};

// A transport could not be opened; what() is the system's own text
// (callers put it after their own prefix).
class ConnectError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "<strerror text> (os error N)", the way the system reports a failed call.
std::string os_error_text(int error_number);

}  // namespace pellorin::modbus
