#pragma once

#include <chrono>

#include "app/app_state.hpp"

namespace pellorin::app {

// Closes every data logger before the program ends, waiting at most `bound`
// for the service (a command may still hold it).
void close_all_loggers(AppState& state, std::chrono::milliseconds bound);

}  // namespace pellorin::app
