/*
 * Answers each requested job id with null; a repeated id collapses into one key.
 */
#include "polling_service/polling_service.hpp"

namespace pellorin {

json::Json PollingService::batch_data(const std::vector<std::string>& job_ids) const {
    json::Json answer = json::Json::object();
    for (const auto& id : job_ids) answer[id] = nullptr;
    return answer;
}

}  // namespace pellorin
