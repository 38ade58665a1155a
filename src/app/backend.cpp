#include "app/backend.hpp"

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/dispatcher.hpp"

namespace pellorin::app {

namespace {
// Command bodies block on devices and files, so the pool is wider than the machine.
constexpr std::size_t kWorkerThreads = 32;
}  // namespace

Backend::Backend(std::shared_ptr<AppHandle> app, const std::filesystem::path& working_dir)
    : state_(std::make_shared<AppState>()) {
    state_->app = std::move(app);
    state_->scan_cancelled = std::make_shared<ScanCancelFlag>(false);
    (void)working_dir;
    dispatcher_ = std::make_unique<Dispatcher>(state_, build_command_table(), kWorkerThreads);
}

Backend::~Backend() = default;

void Backend::start_background_tasks() {}

bool Backend::dispatch(const std::string& name, Json args, Reply reply) {
    return dispatcher_->dispatch(name, std::move(args), std::move(reply));
}

}  // namespace pellorin::app
