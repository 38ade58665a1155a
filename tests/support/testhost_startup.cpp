/*
 * Runs the test host to its end in the given folder, capturing stderr through a pipe and
 * discarding stdout, and returns the exit code with the error text. Reading stops at end of file,
 * at the timeout or on a read error. The child is then polled for exit until the same deadline,
 * and killed with SIGKILL if still alive, which leaves exit_code at -1.
 */
#include "support/testhost_startup.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#ifndef PELLORIN_TESTHOST_PATH
#define PELLORIN_TESTHOST_PATH "pellorin-testhost"
#endif

namespace pellorin::testing {

HostOutcome run_testhost_to_exit(const std::filesystem::path& working_dir, int timeout_ms) {
    int err[2];
    if (pipe(err) != 0) throw std::runtime_error("pipe failed");
    int pid = fork();
    if (pid == 0) {
        dup2(err[1], STDERR_FILENO);
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        close(err[0]);
        close(err[1]);
        if (chdir(working_dir.c_str()) != 0) _exit(127);
        execl(PELLORIN_TESTHOST_PATH, PELLORIN_TESTHOST_PATH, "--port", "0", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(err[1]);
    HostOutcome outcome;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{err[0], POLLIN, 0};
        // poll returns 0 when the time left runs out with no output.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        ssize_t n = read(err[0], buf, sizeof buf);
        if (n <= 0) break;  // the host closed standard error: it has ended
        outcome.error_text.append(buf, static_cast<std::size_t>(n));
    }
    close(err[0]);
    int status = 0;
    // Shares the reading deadline, so the whole call lasts about timeout_ms at most before the
    // kill.
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // As in TesthostProcess::wait_for_exit, a signal death reports 128 plus the signal
            // number.
            outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return outcome;
        }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return outcome;
}

}  // namespace pellorin::testing
