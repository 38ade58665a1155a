#pragma once
// The shared states and services, created once at start-up and handed to
// command handlers (a handler names what it needs).

#include <memory>
#include <stop_token>

#include "app/backend.hpp"
#include "core/locked.hpp"

namespace pellorin {
class ConnectionService;
class DataProcessor;
class LoggingService;
class PollingService;
class WorkspaceService;
class SessionMap;
class TransportPool;
}  // namespace pellorin

namespace pellorin::discovery {
class RunningScans;
}  // namespace pellorin::discovery

namespace pellorin::app {

struct AppState {
    std::shared_ptr<AppHandle> app;  // parameter names `app`, `appHandle`

    // Created in this order at start-up.
    std::shared_ptr<SessionMap> sessions;                         // `sessions`
    std::shared_ptr<TransportPool> connections;                   // `connections`
    std::shared_ptr<ScanCancelFlag> scan_cancelled;               // `scanCancelled`
    std::shared_ptr<discovery::RunningScans> running_scans;       // the unit-id and address scans, for cancel_scan
    std::shared_ptr<RwLocked<ConnectionService>> connection_service;  // `service`, `connectionService`
    std::shared_ptr<RwLocked<DataProcessor>> processor;           // `processor`, `dataProcessor`
    std::shared_ptr<RwLocked<LoggingService>> logging_service;    // `loggingService`
    // Asked as the program ends, outside the service's lock: logging commands
    // refuse and a clean-up stops, so queries cannot keep the loggers' close out.
    std::stop_source logging_closing;
    std::shared_ptr<RwLocked<PollingService>> polling_service;    // `pollingService`
    std::shared_ptr<RwLocked<WorkspaceService>> workspace_service;  // `workspaceService`
};

}  // namespace pellorin::app
