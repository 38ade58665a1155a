#pragma once
// JSON text as the program writes it: compact for command answers, pretty
// (two-space indent, no trailing newline) for files. Floats are written as
// their shortest round-trip text ("1e300", not "1e+300"); non-finite ones as null.
// A value nested deeper than kMaxNestingDepth is refused with NestingError,
// before anything past the limit is written.

#include <functional>
#include <string>
#include <string_view>

#include "models/json_node.hpp"

namespace pellorin::json {

std::string dump_compact(const Json& value);
std::string dump_pretty(const Json& value);

// Streams the pretty text to sink in chunks, so a large document is never held whole.
void dump_pretty(const Json& value, const std::function<void(std::string_view)>& sink);

}  // namespace pellorin::json
