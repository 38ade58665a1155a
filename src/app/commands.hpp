#pragma once
// Each subsystem adds its command handlers to the one table, from a file of
// its own (app/<subsystem>_commands.cpp).

#include "app/dispatcher.hpp"

namespace pellorin::app {

void register_connection_commands(CommandTable& table);  // connections and register access
void register_processing_commands(CommandTable& table);
void register_monitoring_commands(CommandTable& table);  // sessions and traffic log
void register_shell_commands(CommandTable& table);
void register_logging_commands(CommandTable& table);
void register_discovery_commands(CommandTable& table);
void register_workspace_commands(CommandTable& table);

// All of the above, in one table.
CommandTable build_command_table();

}  // namespace pellorin::app
