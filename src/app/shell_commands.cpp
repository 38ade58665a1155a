#include "app/commands.hpp"
#include "app/logging_commands.hpp"

namespace pellorin::app {

void register_shell_commands(CommandTable& table) {
    // Ends the program with exit code 0; the answer may never reach the caller.
    table.add("close_app", [](Invocation& call) -> Json {
        close_all_loggers(call.state);
        call.state.app->exit(0);
        return nullptr;
    });
}

CommandTable build_command_table() {
    CommandTable table;
    register_connection_commands(table);
    register_processing_commands(table);
    register_monitoring_commands(table);
    register_shell_commands(table);
    register_logging_commands(table);
    register_discovery_commands(table);
    register_workspace_commands(table);
    return table;
}

}  // namespace pellorin::app
