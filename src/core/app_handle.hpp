#pragma once
// What the back end needs of its host (the desktop shell or the test host):
// services report upward through it and never include the layer above them.

#include <string>

#include <nlohmann/json.hpp>

namespace pellorin {

class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Delivers an event to the listeners of every window, in emit order.
    // Throws std::exception (whose what() the caller prints) on failure.
    virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;
    // Ends the application with this exit code (close_app asks for 0).
    virtual void exit(int code) = 0;
};

}  // namespace pellorin
