#pragma once
// Starts the loopback test host as a child process and talks to it over HTTP.

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace pellorin::testing {

class TesthostProcess {
public:
    // Starts the test host in working_dir (a fresh temporary folder when empty).
    explicit TesthostProcess(std::filesystem::path working_dir = {});
    ~TesthostProcess();
    TesthostProcess(const TesthostProcess&) = delete;
    TesthostProcess& operator=(const TesthostProcess&) = delete;

    int port() const { return port_; }
    int pid() const { return pid_; }
    const std::filesystem::path& working_dir() const { return working_dir_; }

    struct Response {
        int status = 0;
        nlohmann::ordered_json body;
    };
    // POST /invoke/<command> with the given raw body.
    Response invoke(const std::string& command, const std::string& body = "");

    // Waits for the process to end; answers its exit code (-1 on timeout).
    int wait_for_exit(int timeout_ms);

private:
    std::filesystem::path working_dir_;
    bool own_dir_ = false;
    int pid_ = -1;
    int port_ = 0;
};

}  // namespace pellorin::testing
