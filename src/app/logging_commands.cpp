#include "app/commands.hpp"

namespace pellorin::app {

void register_logging_commands(CommandTable& table) {}

}  // namespace pellorin::app
