/*
 * Creates the back end's shared state in start-up order, turns a workspace-folder failure into a
 * StartupError, then hands the state and the full command table to a dispatcher with 32 workers.
 * Background tasks are started by a separate call after construction.
 */
#include "app/backend.hpp"

#include <thread>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/dispatcher.hpp"
#include "connection_service/connection_service.hpp"
#include "data_processor/data_processor.hpp"
#include "discovery/register_scan.hpp"
#include "logging_service/flush_timer.hpp"
#include "logging_service/logging_service.hpp"
#include "monitoring/monitoring_manager.hpp"
#include "polling_service/polling_service.hpp"
#include "workspace_service/auto_save.hpp"
#include "workspace_service/workspace_service.hpp"

namespace pellorin::app {

namespace {
// Command bodies block on devices and files, so the pool is wider than the machine.
constexpr std::size_t kWorkerThreads = 32;
}  // namespace

Backend::Backend(std::shared_ptr<AppHandle> app, const std::filesystem::path& working_dir)
    : state_(std::make_shared<AppState>()) {
    state_->app = std::move(app);
    state_->sessions = std::make_shared<SessionMap>();
    state_->connections = std::make_shared<TransportPool>();
    state_->scan_cancelled = std::make_shared<ScanCancelFlag>();
    state_->running_scans = std::make_shared<discovery::RunningScans>();
    state_->connection_service = std::make_shared<RwLocked<ConnectionService>>();
    state_->processor = std::make_shared<RwLocked<DataProcessor>>();
    state_->logging_service = std::make_shared<RwLocked<LoggingService>>();
    // The polling service takes the connection service created just above, so that one must exist
    // first.
    state_->polling_service = std::make_shared<RwLocked<PollingService>>(state_->connection_service);
    try {
        state_->workspace_service = std::make_shared<RwLocked<WorkspaceService>>(working_dir / "workspaces");
    } catch (const WorkspaceError& e) {
        // Reported as a start-up failure, with the workspace error's description appended.
        throw StartupError("Failed to initialize workspace service: " + e.description());
    }
    // Created last, once every service the handlers reach through the state exists.
    dispatcher_ = std::make_unique<Dispatcher>(state_, build_command_table(), kWorkerThreads);
}

Backend::~Backend() = default;

void Backend::start_background_tasks() {
    // The engine owns a thread of its own for the life of the process; detached,
    // so it never holds up the exit.
    std::thread([engine = MonitoringManager(state_->app, state_->sessions, state_->connections)]() mutable {
        engine.run();
    }).detach();
    // Both timers are owned by Backend and live as long as it does, unlike the detached engine
    // thread.
    auto_save_timer_ = std::make_unique<AutoSaveTimer>(state_->app, state_->workspace_service);
    log_flush_timer_ = std::make_unique<LogFlushTimer>(state_->logging_service);
}

bool Backend::dispatch(const std::string& name, Json args, Reply reply) {
    return dispatcher_->dispatch(name, std::move(args), std::move(reply));
}

}  // namespace pellorin::app
