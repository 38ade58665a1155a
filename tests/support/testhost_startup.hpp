#pragma once
// Runs the test host in a folder until it ends, for start-ups that must fail.

#include <filesystem>
#include <string>

namespace pellorin::testing {

struct HostOutcome {
    int exit_code = -1;      // -1: still running after the timeout (then killed)
    std::string error_text;  // what it wrote to standard error
};

HostOutcome run_testhost_to_exit(const std::filesystem::path& working_dir, int timeout_ms);

}  // namespace pellorin::testing
