#pragma once
// The one-shot register read: its own connection per call, outside the pool,
// bounded by fixed time limits.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "models/register_records.hpp"

namespace pellorin {

struct ReadRegisterRequest : RegisterBlock {
    static const json::Schema<ReadRegisterRequest>& json_schema();
};

struct ReadRegisterResponse {
    std::vector<std::uint16_t> values;                    // bits as 1 (ON) and 0 (OFF)
    std::optional<std::vector<std::string>> hex_values;  // registers only
    std::string message;
    static const json::Schema<ReadRegisterResponse>& json_schema();
};

// what() is the answer text of the failed read.
class RegisterReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Opens a connection to the device, makes the one read and closes it again.
ReadRegisterResponse read_register(const ReadRegisterRequest& request);

}  // namespace pellorin
