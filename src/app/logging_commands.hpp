#pragma once

#include <chrono>

#include "app/app_state.hpp"

namespace pellorin::app {

// Closes every data logger before the program ends. Logging commands are
// refused from now on and a clean-up stops, so the service is soon free; the
// close still waits at most `bound` for it: a write stuck on a file system
// that no longer answers (a lost network share) must not keep the program
// from ending. 30 s is far beyond any command's hold, and short of the 90 s
// after which service managers kill a program that does not stop.
void close_all_loggers(AppState& state, std::chrono::milliseconds bound = std::chrono::seconds(30));

}  // namespace pellorin::app
