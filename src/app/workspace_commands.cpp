#include "app/commands.hpp"

namespace pellorin::app {

void register_workspace_commands(CommandTable& table) {}

}  // namespace pellorin::app
