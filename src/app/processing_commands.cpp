/*
 * Adds no handlers, so dispatch returns false for processing command names.
 */
#include "app/commands.hpp"

namespace pellorin::app {

void register_processing_commands(CommandTable& table) {}

}  // namespace pellorin::app
