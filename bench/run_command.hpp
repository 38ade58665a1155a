#pragma once
// Runs a command's real handler the way the dispatcher's workers do, minus
// the hop onto the worker pool, and hands back its answer.

#include <string>

#include "app/commands.hpp"

namespace pellorin::bench {

inline app::Answer run_command(const app::CommandTable& table, const std::string& name, app::Json args,
                               app::AppState& state) {
    app::Answer answer{};
    app::run_handler(*table.find(name), name, std::move(args), state, [&](app::Answer a) { answer = std::move(a); });
    return answer;
}

}  // namespace pellorin::bench
