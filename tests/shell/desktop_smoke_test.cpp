// The desktop program under a real display (Xvfb in CTest): the main window
// shows the front end's welcome screen, a command call goes through the real
// bridge, a burst of events reaches the page complete and in order, the
// chart view opens a chart pop-out window that syncs with it, a close
// of the main window is cancelled with "app-close-requested" and the page's
// close flow asks about unsaved changes; leaving without saving calls
// close_app, which ends the process with exit code 0.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;

class SmokeProcess {
public:
    SmokeProcess(const fs::path& dir, const fs::path& script, const fs::path& png) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(out[1], STDERR_FILENO);  // page console lines come from the web process
            close(out[0]);
            close(out[1]);
            if (chdir(dir.c_str()) != 0) _exit(127);
            execl(PELLORIN_SMOKE_PATH, PELLORIN_SMOKE_PATH, script.c_str(), png.c_str(), nullptr);
            _exit(127);
        }
        close(out[1]);
        fd_ = out[0];
    }
    ~SmokeProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(fd_);
    }

    // The next output line holding `marker`; empty when none came in time.
    std::string wait_for(const std::string& marker, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (line.find(marker) != std::string::npos) return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                      std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char chunk[4096];
            const ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    void signal(int sig) { kill(pid_, sig); }

    // Exit code, or -1 when the process did not end in time.
    int wait_exit(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(20000);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
};

#ifndef PELLORIN_SMOKE_PATH
#define PELLORIN_SMOKE_PATH ""
#define PELLORIN_SMOKE_SCRIPT ""
#endif

TEST(DesktopSmoke, ShowsThePageAnswersCallsAndClosesThroughTheFrontEnd) {
    if (std::string(PELLORIN_SMOKE_PATH).empty()) GTEST_SKIP() << "built without the desktop program";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (CTest runs it under xvfb-run)";
    const fs::path dir = fs::temp_directory_path() / ("pellorin-smoke-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path png = dir / "main-window.png";

    SmokeProcess app(dir, PELLORIN_SMOKE_SCRIPT, png);
    // Command calls through the page bridge to the back end and back, with their exact answers.
    const auto command = app.wait_for("SMOKE command");
    EXPECT_NE(command.find("SMOKE command resolved true"), std::string::npos) << command;
    const auto unknown = app.wait_for("SMOKE unknown");
    EXPECT_NE(unknown.find("SMOKE unknown rejected string: Command no_such_command not found"), std::string::npos)
        << unknown;
    // Events emitted in a burst all reach the page's listener in order.
    const auto events = app.wait_for("SMOKE events");
    EXPECT_NE(events.find("SMOKE events 5000 misplaced 0 refused 0"), std::string::npos)
        << (events.empty() ? "not every event reached the page" : events);
    const auto ready = app.wait_for("SMOKE ready");
    ASSERT_FALSE(ready.empty()) << "the page never became ready";
    EXPECT_NE(ready.find("SMOKE ready Pellorin dark rgb(15,19,26) welcome"), std::string::npos) << ready;

    // The chart view's "Open in New Window" opens a second window titled
    // after the chart; its page takes the series list from the main window.
    const auto popout = app.wait_for("SMOKE popout");
    EXPECT_NE(popout.find("SMOKE popout chart-main chart main series 1 title Real-time Data Visualization"),
              std::string::npos)
        << (popout.empty() ? "no pop-out window showed the chart" : popout);
    app.signal(SIGWINCH);
    const auto windows = app.wait_for("SMOKE windows");
    EXPECT_NE(windows.find("SMOKE windows Real-time Data Visualization|pellorin"), std::string::npos) << windows;

    // The page reaches the screen a little after the page itself is ready:
    // look again until it shows (or give up after a while).
    std::smatch m;
    std::string shot;
    for (int attempt = 0; attempt < 50; ++attempt) {
        app.signal(SIGUSR2);
        shot = app.wait_for("SMOKE screenshot");
        ASSERT_TRUE(std::regex_search(shot, m, std::regex(R"((\d+)x(\d+) page=([0-9.e-]+) light=(\d+))"))) << shot;
        if (std::stod(m[3]) > 0.5 && std::stol(m[4]) > 100) break;
        usleep(200000);
    }
    EXPECT_EQ(m[1], "1200");
    EXPECT_EQ(m[2], "900");
    EXPECT_GT(std::stod(m[3]), 0.5) << "the window does not show the dark page: " << shot;
    EXPECT_GT(std::stol(m[4]), 100) << "no text drawn: " << shot;

    // Closing the main window is cancelled and reported every time. The page
    // holds an unsaved change, so its close flow asks; after the second
    // report the script chooses "Close Without Saving", which calls close_app.
    app.signal(SIGHUP);
    EXPECT_FALSE(app.wait_for("SMOKE close-requested 1 null").empty());
    app.signal(SIGHUP);
    EXPECT_FALSE(app.wait_for("SMOKE close-requested 2 null").empty());
    EXPECT_FALSE(app.wait_for("SMOKE unsaved-dialog true").empty());
    EXPECT_EQ(app.wait_exit(std::chrono::seconds(20)), 0);
    fs::remove_all(dir);
}

// The real save dialog: Ctrl+S on a workspace without a file asks for one,
// proposing the workspace's name; a name typed without extension is saved
// with ".json".
TEST(DesktopSmoke, SavesAWorkspaceThroughTheRealSaveDialog) {
    if (std::string(PELLORIN_SMOKE_PATH).empty()) GTEST_SKIP() << "built without the desktop program";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (CTest runs it under xvfb-run)";
    const fs::path dir = fs::temp_directory_path() / ("pellorin-smoke-save-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path script = fs::path(PELLORIN_SMOKE_SCRIPT).parent_path() / "smoke_save_page.js";

    SmokeProcess app(dir, script, dir / "unused.png");
    ASSERT_FALSE(app.wait_for("SMOKE save-asked").empty()) << "the page never asked to save";
    // The dialog shows a little after the page asked: look again until it is there.
    std::string answered;
    for (int attempt = 0; attempt < 100 && answered.find("answered") == std::string::npos; ++attempt) {
        if (attempt > 0) usleep(100000);
        app.signal(SIGWINCH);
        answered = app.wait_for("SMOKE file-dialog");
    }
    EXPECT_NE(answered.find(R"(answered "Save Workspace" proposed "Smoke Plant.json")"), std::string::npos) << answered;

    const fs::path saved = dir / "smoke-save.json";
    const auto line = app.wait_for("SMOKE saved");
    ASSERT_FALSE(line.empty()) << "the page never showed the saved file";
    EXPECT_EQ(line.substr(line.find("SMOKE saved")), "SMOKE saved " + saved.string() + " shown smoke-save.json");
    ASSERT_TRUE(fs::exists(saved));
    std::ifstream file(saved);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"name\": \"Smoke Plant\""), std::string::npos) << text;

    // Saved: closing ends the program at once.
    app.signal(SIGHUP);
    EXPECT_EQ(app.wait_exit(std::chrono::seconds(20)), 0);
    fs::remove_all(dir);
}

}  // namespace
