// libFuzzer target for the reply parser: the first three bytes choose the
// request, the rest is the reply frame.
#include "modbus/frames.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

using namespace pellorin::modbus;

namespace {

// The first byte modulo 8 picks one of eight request kinds, and bytes 1 and 2 form a big-endian
// 16-bit number that sets the count, value or length; for example 02 01 00 asks for 1 + 256 %
// max_read_count holding registers.
Request request_from(const std::uint8_t* data) {
    const auto number = static_cast<std::uint16_t>(data[1] << 8 | data[2]);
    switch (data[0] % 8) {
        // Adding 1 keeps each read count between 1 and max_read_count, never zero.
        case 0: return read_request(FunctionCode::ReadCoils, 0, 1 + number % max_read_count);
        case 1: return read_request(FunctionCode::ReadDiscreteInputs, 0, 1 + number % max_read_count);
        case 2: return read_request(FunctionCode::ReadHoldingRegisters, 0, 1 + number % max_read_count);
        case 3: return read_request(FunctionCode::ReadInputRegisters, 0, 1 + number % max_read_count);
        case 4: return write_single_coil_request(0, number & 1);
        case 5: return write_single_register_request(0, number);
        // The modulo bounds the written list's length by the shown limit.
        case 6: return write_multiple_coils_request(0, std::vector<bool>(number % 1977));
        default: return write_multiple_registers_request(0, std::vector<std::uint16_t>(number % 124));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const Request request = request_from(data);
    try {
        const Reply reply = parse_reply(request, 1, std::span(data + 3, size - 3));
        const std::size_t items = reply.bits.size() + reply.words.size();
        // A read reply must carry exactly the requested number of bits or words, and a write reply
        // none; the trap reports a break of this rule as a crash.
        if (is_read(request.function) ? items != request.count : items != 0) __builtin_trap();
    } catch (const ModbusError& error) {
        // Only these errors are expected from bad frames: InvalidResponse, Exception, and
        // InvalidData with exactly this message. Any other kind or text traps, and exceptions of
        // other types are not caught.
        const bool known = error.kind() == ErrorKind::InvalidResponse || error.kind() == ErrorKind::Exception ||
                           (error.kind() == ErrorKind::InvalidData &&
                            std::string_view(error.what()) == "invalid data: UnexpectedReplySize");
        if (!known) __builtin_trap();
    }
    return 0;
}
