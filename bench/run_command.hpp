#pragma once
// Runs a command's real handler the way the dispatcher's workers do, minus
// the hop onto the worker pool, and hands back its answer.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/commands.hpp"

namespace pellorin::bench {

inline app::Answer run_command(const app::CommandTable& table, const std::string& name, app::Json args,
                               app::AppState& state) {
    app::Answer answer{};
    app::run_handler(*table.find(name), name, std::move(args), state, [&](app::Answer a) { answer = std::move(a); });
    return answer;
}

// A handler takes its argument object over, as each request of a host hands
// over the one it parsed. Copies are made in batches with the clock stopped,
// so the figure holds the handler's work and not the copying.
class ArgumentCopies {
public:
    explicit ArgumentCopies(app::Json args) : args_(std::move(args)) {}

    app::Json next(benchmark::State& state) {
        if (copies_.empty()) {
            state.PauseTiming();
            copies_.assign(kBatch, args_);
            state.ResumeTiming();
        }
        app::Json args = std::move(copies_.back());
        copies_.pop_back();
        return args;
    }

private:
    static constexpr std::size_t kBatch = 4096;
    app::Json args_;
    std::vector<app::Json> copies_;
};

}  // namespace pellorin::bench
