#include "app/commands.hpp"

namespace pellorin::app {

void register_monitoring_commands(CommandTable& table) {}

}  // namespace pellorin::app
