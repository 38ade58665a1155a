/*
 * Hook through which connection commands join the single command table.
 */
#include "app/commands.hpp"

namespace pellorin::app {

void register_connection_commands(CommandTable& table) {}

}  // namespace pellorin::app
