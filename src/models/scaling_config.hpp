#pragma once
// Linear scaling of one register: shown value = raw value * scale_factor + offset.

#include <string>

#include "json/record.hpp"

namespace pellorin {

struct ScalingConfig {
    bool enabled = false;
    double scale_factor = 1.0;
    double offset = 0.0;
    std::string units;  // appended to the scaled display when not empty
    friend bool operator==(const ScalingConfig&, const ScalingConfig&) = default;
    static const json::Schema<ScalingConfig>& json_schema();
};

}  // namespace pellorin
