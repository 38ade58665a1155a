/*
 * Spawns the test host with --port 0 in a working folder, creating a random temporary one when
 * none is given and deleting it at the end. It reads the port from the first line of the child's
 * stdout, then drains the rest on a detached thread. invoke sends each command as a fresh HTTP
 * POST. wait_for_exit reaps the child and clears pid_, which tells the destructor whether to send
 * SIGTERM and, after 5 s, SIGKILL.
 */
#include "support/testhost_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#ifndef PELLORIN_TESTHOST_PATH
#define PELLORIN_TESTHOST_PATH "pellorin-testhost"
#endif

namespace pellorin::testing {

TesthostProcess::TesthostProcess(std::filesystem::path working_dir) : working_dir_(std::move(working_dir)) {
    if (working_dir_.empty()) {
        std::random_device rd;
        // A random number in the name keeps the folders of concurrent runs apart.
        working_dir_ = std::filesystem::temp_directory_path() / ("pellorin-test-" + std::to_string(rd()));
        std::filesystem::create_directories(working_dir_);
        own_dir_ = true;
    }
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
        // Only stdout goes to the pipe; stderr stays inherited.
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        // Exit status 127 marks a child that could not enter the folder or exec the host.
        if (chdir(working_dir_.c_str()) != 0) _exit(127);
        execl(PELLORIN_TESTHOST_PATH, PELLORIN_TESTHOST_PATH, "--port", "0", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    // First line: "listening on http://127.0.0.1:PORT"
    std::string line;
    // Reads one byte at a time, so nothing past the first newline is taken from the pipe.
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    // Keep draining the child's output so it never blocks on a full pipe.
    std::thread([fd = out[0]] {
        char buf[4096];
        while (read(fd, buf, sizeof buf) > 0) {
        }
        close(fd);
    }).detach();
    auto colon = line.rfind(':');
    if (line.rfind("listening on http://127.0.0.1:", 0) != 0 || colon == std::string::npos)
        throw std::runtime_error("test host did not start: " + line);
    port_ = std::stoi(line.substr(colon + 1));
}

TesthostProcess::~TesthostProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // -1 means the host was still running 5 s after SIGTERM.
        if (wait_for_exit(5000) == -1) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    if (own_dir_) {
        std::error_code ec;
        std::filesystem::remove_all(working_dir_, ec);
    }
}

TesthostProcess::Response TesthostProcess::invoke(const std::string& command, const std::string& body) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(60, 0);
    auto res = client.Post(("/invoke/" + command).c_str(), body, "application/json");
    // Status 0 with a null body means no HTTP answer came, for example once the host has ended;
    // tests use it to detect that.
    if (!res) return {0, nullptr};
    // With exceptions off, a non-JSON body gives a discarded value instead of a throw.
    return {res->status, nlohmann::ordered_json::parse(res->body, nullptr, false)};
}

int TesthostProcess::wait_for_exit(int timeout_ms) {
    if (pid_ <= 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Cleared so the destructor never signals a process already reaped.
            pid_ = -1;
            // A death by signal maps to 128 plus its number: SIGKILL (9) gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

}  // namespace pellorin::testing
