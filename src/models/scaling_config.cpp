/*
 * Builds on first call, and then always returns, one shared JSON schema that maps ScalingConfig's
 * four members to the keys enabled, scale_factor, offset and units.
 */
#include "models/scaling_config.hpp"

namespace pellorin {

const json::Schema<ScalingConfig>& ScalingConfig::json_schema() {
    static const auto schema = json::Schema<ScalingConfig>("ScalingConfig")
                                   .field("enabled", &ScalingConfig::enabled)
                                   .field("scale_factor", &ScalingConfig::scale_factor)
                                   .field("offset", &ScalingConfig::offset)
                                   .field("units", &ScalingConfig::units);
    return schema;
}

}  // namespace pellorin
