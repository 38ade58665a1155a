#include "app/commands.hpp"

namespace pellorin::app {

void register_discovery_commands(CommandTable& table) {}

}  // namespace pellorin::app
