#pragma once
// The polling service: holds a handle to the connection service and nothing
// else; its one command answers that no poll result exists.

#include <memory>
#include <string>
#include <vector>

#include "core/locked.hpp"
#include "json/record.hpp"

namespace pellorin {

class ConnectionService;

class PollingService {
public:
    explicit PollingService(std::shared_ptr<RwLocked<ConnectionService>> connection_service)
        : connection_service_(std::move(connection_service)) {}

    // One key per distinct job id, in first-seen order, each null: no poll
    // result is ever produced.
    json::Json batch_data(const std::vector<std::string>& job_ids) const;

private:
    std::shared_ptr<RwLocked<ConnectionService>> connection_service_;
};

}  // namespace pellorin
