// The desktop program under a real display (Xvfb in CTest): the main window
// shows the front end's welcome screen, a command call goes through the real
// bridge, a burst of events reaches the page complete and in order (and
// before the answer of a command that sent them), the
// chart view opens a chart pop-out window that syncs with it and is titled
// as its page is, a close
// of the main window is cancelled with "app-close-requested" and the page's
// close flow asks about unsaved changes; leaving without saving calls
// close_app, which ends the process with exit code 0.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "support/fake_device.hpp"
#include "support/log_files.hpp"

namespace {

namespace fs = std::filesystem;

class SmokeProcess {
public:
    // Runs in `dir`; with `home_here` that is its home folder too, so any
    // file it would place there by default stays in sight.
    SmokeProcess(const fs::path& dir, const fs::path& script, const fs::path& png, bool home_here = false) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(out[1], STDERR_FILENO);  // page console lines come from the web process
            close(out[0]);
            close(out[1]);
            if (chdir(dir.c_str()) != 0) _exit(127);
            if (home_here) setenv("HOME", dir.c_str(), 1);
            execl(PELLORIN_SMOKE_PATH, PELLORIN_SMOKE_PATH, script.c_str(), png.c_str(), nullptr);
            _exit(127);
        }
        close(out[1]);
        fd_ = out[0];
    }
    ~SmokeProcess() {
        kill_program();
        close(fd_);
    }

    // The first output line not taken yet that holds `marker`, taken now;
    // empty when none came in time. Every other line stays for later waits,
    // whichever process printed it first. The limit is for a machine busy
    // with other work, where starting WebKit and the page alone has taken
    // over a minute.
    std::string wait_for(const std::string& marker, std::chrono::seconds limit = std::chrono::seconds(150)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (std::size_t looked = 0;; ) {
            for (; looked < lines_.size(); ++looked) {
                if (lines_[looked].find(marker) == std::string::npos) continue;
                std::string line = std::move(lines_[looked]);
                lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(looked));
                return line;
            }
            if (!read_more(deadline)) return {};
        }
    }

    // The lines not taken yet that the smoke hooks printed, for a failure's message.
    std::string unread() const {
        std::string text = "\nlines not taken:";
        for (const auto& line : lines_)
            if (line.find("SMOKE ") != std::string::npos) text += "\n  " + line;
        return text;
    }

    // Forgets the lines not taken yet that hold `marker`.
    void drop(const std::string& marker) {
        std::erase_if(lines_, [&](const std::string& line) { return line.find(marker) != std::string::npos; });
    }

    // Reads until the program and every process it started have closed
    // their output (or `limit` has passed); true once they have.
    bool read_to_end(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (read_more(deadline)) {
        }
        return ended_;
    }

    // Ends the program if it still runs, and waits (up to `limit`) until
    // every process it started has ended too: WebKit's own processes outlive
    // it for a moment, writing their caches into its home folder. True once
    // they all have.
    bool end(std::chrono::seconds limit) {
        kill_program();
        return read_to_end(limit);
    }

    // Never kill(-1, ...): once the program is reaped, that would signal every process of the user.
    void signal(int sig) {
        if (pid_ > 0) kill(pid_, sig);
    }
    // The smoke host's own controls (see desktop_smoke_host.cpp).
    void close_main_window() { signal(SIGRTMIN); }
    void release_hold() { signal(SIGRTMIN + 2); }
    pid_t pid() const { return pid_; }

    // Takes the given steps on the screen (see the smoke host's take_steps)
    // and returns the first line not taken yet holding `marker`. Returns
    // only once the host has taken them: a busy host that had not yet read
    // the steps file would otherwise read the next steps in its place.
    std::string steps(const fs::path& dir, const std::string& lines, const std::string& marker) {
        std::ofstream(dir / "smoke-steps") << lines;
        signal(SIGRTMIN + 1);
        std::string found = marker.empty() ? std::string() : wait_for(marker);
        wait_for("SMOKE steps-taken");
        return found;
    }

    // Takes the steps again, a tenth of a second apart, until their answer
    // is good or `limit` has passed; returns the last answer. (A count of
    // tries would run out early where each try is quick and the screen slow.)
    std::string steps_until(const fs::path& dir, const std::string& lines, const std::string& marker,
                            const std::function<bool(const std::string&)>& good,
                            std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (std::string seen;; usleep(100000)) {
            seen = steps(dir, lines, marker);
            if (good(seen) || std::chrono::steady_clock::now() > deadline) return seen;
        }
    }

    // A real click at (x, y) that the page takes: its script prints `taken`
    // ("SMOKE pointerdown " by default) and the pressed button's title (or
    // the element's tag). A busy machine may still hand a click to a list
    // that is closing, so a click the page took for something else, or never
    // saw, is made again; the page gets half a minute to report one first (a
    // second click on a drop-down list that did open would close it again).
    // A page that reports "SMOKE clicked " also has a click made again whose
    // release something else took. Without `again_when_silent` a click the
    // page has not told of is never made again: where a click opens a
    // dialog, one taken late and a second one would open two, and the steps
    // after it would answer either.
    bool click(const fs::path& dir, int x, int y, const std::string& pressed,
               const std::string& taken_as = "SMOKE pointerdown ", bool again_when_silent = true) {
        drop(taken_as);  // a click made again earlier may have been taken late
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
        for (bool click_now = true; std::chrono::steady_clock::now() < deadline;) {
            if (click_now) steps(dir, "click " + std::to_string(x) + " " + std::to_string(y) + "\n", "");
            const auto taken = wait_for(taken_as, std::chrono::seconds(again_when_silent ? 30 : 150));
            if (taken.find(taken_as + pressed) != std::string::npos) return true;
            click_now = again_when_silent || !taken.empty();
        }
        return false;
    }

    // Exit code, or -1 when the process did not end in time. Its output is
    // read meanwhile: a full pipe would hold up its last lines.
    int wait_exit(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            pump();
        }
        return -1;
    }

    // Polls `done` until it holds or `limit` has passed, reading the
    // program's output meanwhile; answers whether it came to hold.
    bool within(std::chrono::seconds limit, const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pump();
        }
        return true;
    }

private:
    void kill_program() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    // Reads what the program prints for a fiftieth of a second.
    void pump() {
        if (ended_) usleep(20000);
        else read_more(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    }

    // Adds the next output to the lines not taken yet; false once the limit
    // has passed or the output has ended.
    bool read_more(std::chrono::steady_clock::time_point deadline) {
        if (ended_) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[4096];
        const ssize_t n = read(fd_, chunk, sizeof chunk);
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        partial_.append(chunk, static_cast<size_t>(n));
        for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
            lines_.push_back(partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
        }
        return true;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::string partial_;             // the start of a line still being printed
    std::vector<std::string> lines_;  // whole lines not taken yet, in the order read
    bool ended_ = false;
};

// Removes a test's folder once `app` and every process it started have ended.
void remove_test_folder(SmokeProcess& app, const fs::path& dir) {
    ASSERT_TRUE(app.end(std::chrono::seconds(30))) << "the program's processes did not end";
    std::error_code error;
    fs::remove_all(dir, error);
    ASSERT_FALSE(error) << "cannot remove " << dir << ": " << error.message();
}

TEST(DesktopSmoke, ShowsThePageAnswersCallsAndClosesThroughTheFrontEnd) {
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
    // Events sent before a command answered reach the page before its answer.
    const auto scans = app.wait_for("SMOKE scans");
    EXPECT_NE(scans.find("SMOKE scans 100 answered before their status 0"), std::string::npos)
        << (scans.empty() ? "the scans never ended" : scans);
    // And every time: the host holds its main loop after answering an emit
    // of its event until the page has told what came first.
    const auto held = app.wait_for("SMOKE held");
    app.release_hold();
    EXPECT_NE(held.find("SMOKE held emit answered after its event"), std::string::npos)
        << (held.empty() ? "the held emit never answered" : held);
    const auto ready = app.wait_for("SMOKE ready");
    ASSERT_FALSE(ready.empty()) << "the page never became ready";
    EXPECT_NE(ready.find("SMOKE ready Pellorin dark rgb(15,19,26) welcome"), std::string::npos) << ready;

    // The chart view's "Open in New Window" opens a second window titled
    // after the chart; its page takes the series list from the main window.
    const auto popout = app.wait_for("SMOKE popout");
    EXPECT_NE(popout.find("SMOKE popout chart-main chart main series 1 title Real-time Data Visualization"),
              std::string::npos)
        << (popout.empty() ? "no pop-out window showed the chart" : popout);
    // Its window keeps the title it was made with until its page has
    // loaded (the page's own <title> is another), then follows the page's:
    // the new one once the page renames itself.
    std::vector<std::string> seen;  // "title T" and "loaded", in order
    for (;;) {
        const auto line = app.wait_for("SMOKE window chart-main ");
        if (line.empty()) break;
        seen.push_back(line.substr(line.find("chart-main ") + 11));
        if (seen.back() == "title Real-time Data Visualization (renamed)") break;
    }
    std::string shown;
    for (const auto& step : seen) shown += "\n  " + step;
    const auto loaded = std::find(seen.begin(), seen.end(), "loaded");
    ASSERT_NE(loaded, seen.end()) << "the pop-out's page never loaded:" << shown;
    for (auto step = seen.begin(); step != loaded; ++step)
        EXPECT_EQ(*step, "title Real-time Data Visualization") << "a title taken before the page had loaded:" << shown;
    EXPECT_EQ(seen.back(), "title Real-time Data Visualization (renamed)") << shown;
    app.signal(SIGWINCH);
    const auto windows = app.wait_for("SMOKE windows");
    EXPECT_NE(windows.find("SMOKE windows Real-time Data Visualization (renamed)|pellorin"), std::string::npos) << windows;

    // The page reaches the screen a little after the page itself is ready:
    // look again until it shows (or give up after a while).
    std::smatch m;
    std::string shot;
    const auto shown_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;; usleep(200000)) {
        app.signal(SIGUSR2);
        shot = app.wait_for("SMOKE screenshot");
        ASSERT_TRUE(std::regex_search(shot, m, std::regex(R"((\d+)x(\d+) page=([0-9.e-]+) light=(\d+))"))) << shot;
        if (std::stod(m[3]) > 0.5 && std::stol(m[4]) > 100) break;
        if (std::chrono::steady_clock::now() > shown_by) break;
    }
    EXPECT_EQ(m[1], "1200");
    EXPECT_EQ(m[2], "900");
    EXPECT_GT(std::stod(m[3]), 0.5) << "the window does not show the dark page: " << shot;
    EXPECT_GT(std::stol(m[4]), 100) << "no text drawn: " << shot;

    // Closing the main window is cancelled and reported every time. The page
    // holds an unsaved change, so its close flow asks; after the second
    // report the script chooses "Close Without Saving", which calls close_app.
    app.close_main_window();
    EXPECT_FALSE(app.wait_for("SMOKE close-requested 1 null").empty());
    app.close_main_window();
    EXPECT_FALSE(app.wait_for("SMOKE close-requested 2 null").empty());
    EXPECT_FALSE(app.wait_for("SMOKE unsaved-dialog true").empty());
    EXPECT_EQ(app.wait_exit(std::chrono::seconds(90)), 0) << "the program did not end";
    remove_test_folder(app, dir);
}

// The save tests' page script, saving its workspace the given way ("save",
// "close" or "close-failing"), in `dir`.
fs::path save_page_script(const fs::path& dir, const std::string& way) {
    std::ifstream in(fs::path(PELLORIN_SMOKE_SCRIPT).parent_path() / "smoke_save_page.js");
    std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto at = script.find("@WAY@"); at != std::string::npos; at = script.find("@WAY@")) script.replace(at, 5, way);
    for (auto at = script.find("@DIR@"); at != std::string::npos; at = script.find("@DIR@"))
        script.replace(at, 5, dir.string());
    std::ofstream(dir / "save.js") << script;
    return dir / "save.js";
}

// The real save dialog: Ctrl+S on a workspace without a file asks for one,
// proposing the workspace's name; a name typed without extension is saved
// with ".json".
TEST(DesktopSmoke, SavesAWorkspaceThroughTheRealSaveDialog) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (CTest runs it under xvfb-run)";
    const fs::path dir = fs::temp_directory_path() / ("pellorin-smoke-save-" + std::to_string(getpid()));
    fs::create_directories(dir);
    SmokeProcess app(dir, save_page_script(dir, "save"), dir / "unused.png");
    ASSERT_FALSE(app.wait_for("SMOKE save-asked").empty()) << "the page never asked to save";
    // The dialog shows a little after the page asked: look again until it is there.
    std::string answered;
    const auto shown_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;; usleep(100000)) {
        app.signal(SIGWINCH);
        answered = app.wait_for("SMOKE file-dialog");
        if (answered.find("answered") != std::string::npos || std::chrono::steady_clock::now() > shown_by) break;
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
    app.close_main_window();
    EXPECT_EQ(app.wait_exit(std::chrono::seconds(90)), 0) << "the program did not end";
    remove_test_folder(app, dir);
}

// The program's save dialog once it is drawn (its text shows).
std::string dialog_shown(SmokeProcess& app, const fs::path& dir,
                         std::chrono::seconds limit = std::chrono::seconds(60)) {
    return app.steps_until(
        dir, "dialog\n", "SMOKE dialog",
        [](const std::string& shown) {
            std::smatch light;
            return std::regex_search(shown, light, std::regex(R"(light=([0-9.e-]+))")) && std::stod(light[1]) > 0.0005;
        },
        limit);
}

// The question shown before a file is replaced (it comes a little after the dialog's answer).
std::string question_shown(SmokeProcess& app, const fs::path& dir) {
    return app.steps_until(dir, "question\n", "SMOKE question",
                           [](const std::string& shown) { return shown.find("SMOKE question none") == std::string::npos; });
}

std::string question_about(const fs::path& dir, const std::string& name) {
    return "SMOKE question A file named \u201c" + name +
           "\u201d already exists.  Do you want to replace it? | The file already exists in \u201c" +
           dir.filename().string() + "\u201d.  Replacing it will overwrite its contents. [_Cancel] [_Replace]";
}

// Caps the size of any file the program writes, as a full disk would stop
// its writes; RLIM_INFINITY lifts the cap. (WebKit's own processes keep
// their room: they hold the page's offered data.)
void limit_file_size(pid_t program, rlim_t bytes) {
    const rlimit limit{bytes, RLIM_INFINITY};
    ASSERT_EQ(prlimit(program, RLIMIT_FSIZE, &limit, nullptr), 0) << std::strerror(errno);
}

// The chart's exports in the real window ask where the file goes: the
// program's own dark save dialog proposes the export's name, the file is
// written where the user says, a file there is replaced only after the user
// said yes to its name (the name with its extension, the only file written),
// a cancelled dialog writes nothing, and a write that fails is shown as a
// toast with its reason, leaving what stood at the name as it was.
TEST(DesktopSmoke, ExportsAskWhereTheFileGoes) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (CTest runs it under xvfb-run)";
    using pellorin::testing::read_file;
    const fs::path dir = fs::temp_directory_path() / ("pellorin-smoke-export-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path script = fs::path(PELLORIN_SMOKE_SCRIPT).parent_path() / "smoke_export_page.js";

    // A file size cap must end in an error, not in the signal that ends a process.
    const auto file_size_signal = signal(SIGXFSZ, SIG_IGN);
    SmokeProcess app(dir, script, dir / "unused.png", true);
    signal(SIGXFSZ, file_size_signal);
    const auto at = app.wait_for("SMOKE at png");
    ASSERT_FALSE(at.empty()) << "the page never showed the chart";
    int png_x, png_y, csv_x, csv_y;
    std::string word;
    std::istringstream(at.substr(at.find("SMOKE at png") + 12)) >> png_x >> png_y >> word >> csv_x >> csv_y;

    std::smatch m;
    const auto dialog_after_click = [&](int x, int y, const std::string& pressed) {
        EXPECT_TRUE(app.click(dir, x, y, pressed, "SMOKE clicked ", false))
            << "the page never took the click on " << pressed;
        return dialog_shown(app, dir);
    };

    // A failed export's toast, taken once it has left again: it lies over
    // the chart's tools, and a press made as it flies in would be lost.
    const auto failure_toast = [&] {
        auto toast = app.wait_for("SMOKE toast Export Failed: ");
        if (!toast.empty()) {
            const auto text = toast.substr(toast.find("SMOKE toast ") + 12);
            EXPECT_FALSE(app.wait_for("SMOKE toasts gone after " + text).empty()) << "the toast stayed: " << text;
        }
        return toast;
    };

    const auto png_dialog = dialog_after_click(png_x, png_y, "Export as PNG");
    ASSERT_TRUE(std::regex_search(png_dialog, m, std::regex(R"(dark=([0-9.e-]+))"))) << "no dialog: " << png_dialog;
    EXPECT_GT(std::stod(m[1]), 0.6) << "the save dialog is light: " << png_dialog;
    const auto saved = app.steps(dir, "save smoke-chart\n", "SMOKE file-dialog");
    EXPECT_NE(saved.find(R"(proposed "chart.png")"), std::string::npos) << saved;
    // Typed without an extension, the name gets the proposed one.
    const fs::path png = dir / "smoke-chart.png";
    const auto written = [&] {
        std::error_code error;
        return fs::file_size(png, error) >= 8 && !error;
    };
    app.within(std::chrono::seconds(90), written);
    EXPECT_EQ(read_file(png).substr(0, 8), "\x89PNG\r\n\x1a\n") << "no PNG image at " << png;

    // The same name again, with a file of the typed name beside it: only
    // "smoke-chart.png" is written, so only it is asked about. Cancel goes
    // back to the dialog, as after GTK's own question; cancelled there,
    // nothing is written.
    std::ofstream(png, std::ios::trunc) << "old image";
    std::ofstream(dir / "smoke-chart") << "typed name";
    dialog_after_click(png_x, png_y, "Export as PNG");
    app.steps(dir, "save smoke-chart\n", "SMOKE file-dialog");
    const auto png_question = question_shown(app, dir);
    EXPECT_NE(png_question.find(question_about(dir, "smoke-chart.png")), std::string::npos) << png_question;
    EXPECT_NE(app.steps(dir, "reply Cancel\n", "SMOKE reply").find("SMOKE reply Cancel"), std::string::npos);
    dialog_shown(app, dir);
    const auto again = app.steps(dir, "cancel\n", "SMOKE file-dialog");
    EXPECT_NE(again.find(R"(cancelled "Save File" proposed "smoke-chart")"), std::string::npos) << again;
    EXPECT_EQ(read_file(png), "old image") << "the file was replaced unasked";
    EXPECT_EQ(read_file(dir / "smoke-chart"), "typed name");

    // Cancelled: nothing is written, not even to a default place.
    dialog_after_click(csv_x, csv_y, "Export as CSV");
    const auto cancelled = app.steps(dir, "cancel\n", "SMOKE file-dialog");
    EXPECT_NE(cancelled.find(R"(cancelled "Save File" proposed "chart_data.csv")"), std::string::npos) << cancelled;

    // A folder nobody can write to: the page shows the failure.
    dialog_after_click(csv_x, csv_y, "Export as CSV");
    app.steps(dir, "save /proc/smoke-data\n", "SMOKE file-dialog");
    const auto toast = failure_toast();
    EXPECT_NE(toast.find("SMOKE toast Export Failed: Could not save /proc/smoke-data.csv: "), std::string::npos)
        << toast << app.unread();

    for (const auto& entry : fs::recursive_directory_iterator(dir))
        EXPECT_NE(entry.path().extension(), ".csv") << "written: " << entry.path();

    // A full disk: the toast gives the system's reason, and no part of the
    // image is left.
    // The cap is set once the dialog shows: the image's bytes have reached
    // the program by then (taking them in may need room of its own).
    dialog_after_click(png_x, png_y, "Export as PNG");
    limit_file_size(app.pid(), 1024);
    const auto full_answer = app.steps(dir, "save full\n", "SMOKE file-dialog");
    EXPECT_NE(full_answer.find("SMOKE file-dialog answered"), std::string::npos) << full_answer;
    const auto full = failure_toast();
    limit_file_size(app.pid(), RLIM_INFINITY);
    EXPECT_NE(full.find("SMOKE toast Export Failed: Could not save " + (dir / "full.png").string() + ": File too large"),
              std::string::npos)
        << full << app.unread();

    // A link of the user's whose file cannot be made: its reason, and the
    // link stays.
    const fs::path link = dir / "gone.csv";
    fs::create_symlink("nowhere/gone.csv", link);
    dialog_after_click(csv_x, csv_y, "Export as CSV");
    app.steps(dir, "save gone\n", "SMOKE file-dialog");
    EXPECT_NE(question_shown(app, dir).find(question_about(dir, "gone.csv")), std::string::npos);
    app.steps(dir, "reply Replace\n", "SMOKE reply");
    const auto gone = failure_toast();
    EXPECT_NE(gone.find("SMOKE toast Export Failed: Could not save " + link.string() + ": No such file or directory"),
              std::string::npos)
        << gone << app.unread();
    EXPECT_TRUE(fs::is_symlink(link)) << "the failed export removed the link";

    // The CSV export asks the same way; Replace writes the export there, whole.
    const fs::path csv = dir / "smoke-data.csv";
    std::ofstream(csv) << "old data";
    dialog_after_click(csv_x, csv_y, "Export as CSV");
    app.steps(dir, "save smoke-data\n", "SMOKE file-dialog");
    const auto csv_question = question_shown(app, dir);
    EXPECT_NE(csv_question.find(question_about(dir, "smoke-data.csv")), std::string::npos) << csv_question;
    EXPECT_NE(app.steps(dir, "reply Replace\n", "SMOKE reply").find("SMOKE reply Replace"), std::string::npos);
    const std::regex chart_data(
        "Timestamp,Smoke\n\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z,7\n\n--- Statistical Summary ---\n"
        "Series,Min,Max,Average,Count\nSmoke,7\\.000,7\\.000,7\\.000,1\n");
    app.within(std::chrono::seconds(90), [&] { return std::regex_match(read_file(csv), chart_data); });
    EXPECT_TRUE(std::regex_match(read_file(csv), chart_data)) << "not the chart's data: " << read_file(csv);

    // Nothing of the failed writes is left.
    for (const auto& entry : fs::directory_iterator(dir)) {
        const auto name = entry.path().filename().string();
        EXPECT_TRUE(name != "full.png" && !name.starts_with(".pellorin")) << "left behind: " << name;
    }
    remove_test_folder(app, dir);
}

// Closing a changed workspace that has no file: "Save and Close" asks where
// to save it, and the file written is the file the user was asked about. A
// typed name gets ".json" unless it ends in it, also after a dot of its own
// ("plant.v2"), and a file there is asked about; the typed name's own file
// is neither asked about nor touched.
TEST(DesktopSmoke, SaveAndCloseWritesTheFileItAskedAbout) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (CTest runs it under xvfb-run)";
    using pellorin::testing::read_file;
    const fs::path dir = fs::temp_directory_path() / ("pellorin-smoke-close-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "plant.json") << "old plant";
    std::ofstream(dir / "plant.v2") << "old typed";
    std::ofstream(dir / "plant.v2.json") << "old v2";
    SmokeProcess app(dir, save_page_script(dir, "close"), dir / "unused.png");
    ASSERT_FALSE(app.wait_for("SMOKE save-and-close 1").empty()) << "the page never asked to save";
    dialog_shown(app, dir);
    const auto first = app.steps(dir, "save plant\n", "SMOKE file-dialog");
    EXPECT_NE(first.find(R"(answered "Save Workspace" proposed "workspace.json")"), std::string::npos) << first;
    const auto question = question_shown(app, dir);
    EXPECT_NE(question.find(question_about(dir, "plant.json")), std::string::npos) << question;
    app.steps(dir, "reply Cancel\n", "SMOKE reply");
    dialog_shown(app, dir);
    app.steps(dir, "cancel\n", "SMOKE file-dialog");

    // Cancelled: the page asks about the unsaved change again, and its
    // script presses "Save and Close" again.
    const auto again = dialog_shown(app, dir);
    ASSERT_EQ(again.find("SMOKE dialog none"), std::string::npos) << "the page never asked again";
    const auto second = app.steps(dir, "save plant.v2\n", "SMOKE file-dialog");
    EXPECT_NE(second.find(R"(answered "Save Workspace")"), std::string::npos) << second;
    const auto v2_question = question_shown(app, dir);
    EXPECT_NE(v2_question.find(question_about(dir, "plant.v2.json")), std::string::npos) << v2_question;
    EXPECT_NE(app.steps(dir, "reply Replace\n", "SMOKE reply").find("SMOKE reply Replace"), std::string::npos);
    EXPECT_EQ(app.wait_exit(std::chrono::seconds(90)), 0) << "the program did not end after the save";
    EXPECT_NE(read_file(dir / "plant.v2.json").find("\"name\": \"Smoke Plant\""), std::string::npos);
    EXPECT_EQ(read_file(dir / "plant.v2"), "old typed") << "the typed name's file, never asked about, was replaced";
    EXPECT_EQ(read_file(dir / "plant.json"), "old plant");
    remove_test_folder(app, dir);
}

// "Save and Close" whose save fails (the file's folder is gone) ends
// nothing: the page shows why, the change stays unsaved, and closing the
// window again asks again; once the folder is back the work is saved and
// the program ends.
TEST(DesktopSmoke, ASaveAndCloseThatFailsKeepsTheProgramAndItsWork) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (CTest runs it under xvfb-run)";
    using pellorin::testing::read_file;
    const fs::path dir = fs::temp_directory_path() / ("pellorin-smoke-close-failing-" + std::to_string(getpid()));
    fs::create_directories(dir);
    SmokeProcess app(dir, save_page_script(dir, "close-failing"), dir / "unused.png");
    const auto failed = app.wait_for("SMOKE save-failed");
    ASSERT_FALSE(failed.empty()) << "the page never showed the failure";
    EXPECT_NE(failed.find("SMOKE save-failed Failed to save workspace: Failed to write workspace file: \"" +
                          (dir / "gone" / "plant.").string()),
              std::string::npos)
        << failed;
    EXPECT_NE(failed.find("| modified true"), std::string::npos) << failed;
    ASSERT_FALSE(app.wait_for("SMOKE cancelled").empty());

    fs::create_directories(dir / "gone");
    app.close_main_window();
    const auto again = app.wait_for("SMOKE asked-again");
    EXPECT_NE(again.find("SMOKE asked-again without a failure"), std::string::npos) << again;
    EXPECT_EQ(app.wait_exit(std::chrono::seconds(90)), 0) << "the program did not end after the save";
    EXPECT_NE(read_file(dir / "gone" / "plant.json").find("\"name\": \"Smoke Plant\""), std::string::npos);
    remove_test_folder(app, dir);
}

// A stop signal (SIGTERM at a logout or shutdown, SIGINT from a terminal's
// Ctrl+C, SIGHUP when the terminal goes) ends the program as close_app does,
// and so does a close of the main window that no page hears, also while the
// page keeps logging: every logger is closed first, so a JSON log is one
// whole array, every row answered ok is in its file and no row answered with
// the refusal is.
TEST(DesktopSmoke, EveryWayOutClosesEveryLoggerBeforeTheProgramEnds) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (CTest runs it under xvfb-run)";
    using namespace pellorin;
    namespace support = pellorin::testing;
    constexpr int kUnheardClose = 0;  // the main window closed, its page deaf to the close request
    for (int sig : {SIGTERM, SIGINT, SIGHUP, kUnheardClose}) {
        SCOPED_TRACE(sig == kUnheardClose ? "unheard close" : strsignal(sig));
        const fs::path dir = fs::temp_directory_path() /
                             ("pellorin-smoke-signal-" + std::to_string(getpid()) + "-" + std::to_string(sig));
        fs::create_directories(dir);
        json::Json calls = json::Json::array();
        for (auto format : {LogFormat::Json, LogFormat::Csv}) {
            auto config = support::sample_config((dir / "logs").string(), format);
            config.buffer_size = 1 << 20;
            config.auto_flush_interval = json::Duration{3600, 0};
            const std::string id = format == LogFormat::Json ? "json" : "csv";
            calls.push_back(
                json::Json::array({"create_data_logger", {{"loggerId", id}, {"config", json::write(config)}}}));
            calls.push_back(json::Json::array({"assign_job_to_logger", {{"jobId", id}, {"loggerId", id}}}));
            for (std::uint16_t address = 0; address < 5; ++address) {
                LogRegisterDataRequest request;
                request.job_id = id;
                request.connection_id = "conn1";
                request.device_id = 1;
                request.register_type = "holding_registers";
                request.register_value = support::sample_value(address);
                calls.push_back(json::Json::array({"log_register_data_command", {{"request", json::write(request)}}}));
            }
        }
        std::ifstream in(fs::path(PELLORIN_SMOKE_SCRIPT).parent_path() / "smoke_logging_page.js");
        std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        script.replace(script.find("@CALLS@"), 7, json::dump_compact(calls));
        script.replace(script.find("@DEAF@"), 6, sig == kUnheardClose ? "true" : "false");
        std::ofstream(dir / "logging.js") << script;

        SmokeProcess app(dir, dir / "logging.js", dir / "unused.png");
        const auto logged = app.wait_for("SMOKE logged");
        ASSERT_NE(logged.find("SMOKE logged 14"), std::string::npos)
            << (logged.empty() ? "the page never logged" : logged);
        std::set<std::string> acknowledged, refused;
        const std::regex outcome(R"(SMOKE (ack|refused) (p\d+_\d+)(: (.*))?)");
        const auto take = [&](const std::string& line) {
            std::smatch m;
            if (!std::regex_search(line, m, outcome)) return;
            (m[1] == "ack" ? acknowledged : refused).insert(m[2]);
            if (m[1] == "refused") {
                EXPECT_TRUE(m[4] == "System error in LoggingService: Logger 'json' is closed: the program is closing" ||
                            m[4] == "System error in LoggingService: Logger 'csv' is closed: the program is closing")
                    << line;
            }
        };
        while (acknowledged.size() < 100) {
            const auto line = app.wait_for("SMOKE ");
            ASSERT_FALSE(line.empty()) << "the page stopped logging";
            take(line);
        }
        if (sig == kUnheardClose) app.close_main_window();
        else app.signal(sig);
        // Every line the page printed, up to the end of the program and its page.
        // A program that does not end fails here, at once: the next ways
        // out would each wait as long again.
        ASSERT_TRUE(app.read_to_end(std::chrono::seconds(30))) << "the program's output did not end";
        for (auto line = app.wait_for("SMOKE ", std::chrono::seconds(0)); !line.empty();
             line = app.wait_for("SMOKE ", std::chrono::seconds(0)))
            take(line);
        ASSERT_EQ(app.wait_exit(std::chrono::seconds(90)), 0) << "the program did not end";

        json::Json entries;
        EXPECT_NO_THROW(entries = json::Json::parse(support::read_file(dir / "logs/log.json")));
        auto on_disk = support::tagged_values(dir / "logs/log.json", "p");
        EXPECT_EQ(entries.size(), 5 + on_disk.size());  // the five rows of the calls first
        const auto csv = support::tagged_values(dir / "logs/log.csv", "p");
        EXPECT_EQ(support::lines_of(dir / "logs/log.csv"), 6 + csv.size());
        on_disk.insert(csv.begin(), csv.end());
        EXPECT_EQ(support::not_on_disk_times(acknowledged, on_disk, 1), std::vector<std::string>{}) << "acknowledged";
        EXPECT_EQ(support::not_on_disk_times(refused, on_disk, 0), std::vector<std::string>{}) << "refused";
        remove_test_folder(app, dir);
    }
}

// The page script `name` with each mark put in, written into `dir`.
fs::path page_script(const fs::path& dir, const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& marks) {
    std::ifstream in(fs::path(PELLORIN_SMOKE_SCRIPT).parent_path() / name);
    std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& [mark, value] : marks)
        for (auto at = script.find(mark); at != std::string::npos; at = script.find(mark, at + value.size()))
            script.replace(at, mark.size(), value);
    std::ofstream(dir / name) << script;
    return dir / name;
}

// The page script `name` with the fake device's port put in, written into `dir`.
fs::path device_page_script(const fs::path& dir, const std::string& name, const pellorin::testing::FakeDevice& device) {
    return page_script(dir, name, {{"@PORT@", std::to_string(device.port())}});
}

// A close answered either way while a session of 125 registers every 500 ms
// is logged (slow enough for the rows to keep up on a machine busy with other
// work, where a round trip can take 200 ms; the benchmark measures the pace): every value the page had taken for its data logger when the
// user answered is in the log file once the program has ended. The page
// holds its log calls until the answer, so it owes values then. A close
// waits a few seconds for them: on a machine too busy to log them in that
// time, the program says how many it could not log (on its console and in
// a message, answered here with OK), and no more than those are missing,
// all of them newer than every value logged.
TEST(DesktopSmoke, ACloseLogsEveryValueThePageTookFirst) {
    // What the program prints of the values it could not log, after their count.
    constexpr const char* kUnloggedSaid = "taken from the devices could not be logged in time";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (CTest runs it under xvfb-run)";
    pellorin::testing::FakeDevice device;
    std::vector<std::uint16_t> words(125);
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint16_t>(i * 7);
    device.set_holding_registers(1, 0, words);
    for (const std::string answer : {"Close Without Saving", "Save and Close"}) {
        SCOPED_TRACE(answer);
        const fs::path dir = fs::temp_directory_path() /
                             ("pellorin-smoke-valuelog-" + std::to_string(getpid()) + "-" + answer.substr(0, 4));
        fs::create_directories(dir);
        const fs::path script = page_script(dir, "smoke_valuelog_page.js",
            {{"@PORT@", std::to_string(device.port())}, {"@DIR@", dir.string()}, {"@TAKEN@", "1500"}, {"@ANSWER@", answer}});

        SmokeProcess app(dir, script, dir / "unused.png");
        const auto taken = app.wait_for("SMOKE taken");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(taken, m, std::regex(R"(SMOKE taken \d+ in ([\d:,]+))")))
            << (taken.empty() ? "the page never took its values" + app.unread() : taken);
        // Values taken by arrival time (ms), in order. Updates that came in
        // one batch share their time, and so do their rows.
        std::vector<std::pair<long, std::size_t>> updates;
        std::istringstream list(m[1].str());
        for (std::string update; std::getline(list, update, ',');) {
            const long at = std::stol(update);
            const std::size_t count = std::stoul(update.substr(update.find(':') + 1));
            if (!updates.empty() && updates.back().first == at) updates.back().second += count;
            else updates.emplace_back(at, count);
        }
        // Empty once the program has ended without the message.
        const auto warned = app.wait_for(kUnloggedSaid, std::chrono::seconds(90));
        std::size_t unlogged = 0;
        if (!warned.empty()) {
            std::smatch said;
            ASSERT_TRUE(std::regex_search(warned, said, std::regex(std::string(R"((\d+) values? )") + kUnloggedSaid)))
                << warned;
            unlogged = std::stoul(said[1]);
            std::cout << "note: the close could not log " << unlogged << " values in time on this machine" << std::endl;
            const auto reply = app.steps_until(dir, "reply OK\n", "SMOKE reply",
                                               [](const std::string& seen) { return seen.find("SMOKE reply OK") != std::string::npos; });
            EXPECT_NE(reply.find("SMOKE reply OK"), std::string::npos) << "the message never showed: " << reply;
        }
        ASSERT_EQ(app.wait_exit(std::chrono::seconds(90)), 0) << "the program did not end" << app.unread();

        pellorin::json::Json rows;
        ASSERT_NO_THROW(rows = pellorin::json::Json::parse(pellorin::testing::read_file(dir / "values.json")));
        std::map<long, std::size_t> logged;  // rows by arrival time (ms)
        for (const auto& row : rows)
            ++logged[row["timestamp"]["secs_since_epoch"].get<long>() * 1000 +
                     row["timestamp"]["nanos_since_epoch"].get<long>() / 1000000];
        // A session's values are logged in the order taken: any the close
        // could not log are the newest.
        std::size_t missing = 0;
        long logged_after_missing = 0;  // the first values logged after some not logged
        for (const auto& [at, count] : updates) {
            const auto got = logged[at];
            EXPECT_LE(got, count) << "values taken at " << at << " logged twice";
            if (missing > 0 && got > 0 && logged_after_missing == 0) logged_after_missing = at;
            missing += count - std::min(got, count);
        }
        EXPECT_EQ(logged_after_missing, 0) << "values are logged, though some taken before them are not";
        if (unlogged == 0) EXPECT_EQ(missing, 0u) << "values taken by the page are missing from the log";
        else EXPECT_LE(missing, unlogged) << "more values are missing from the log than the program said";
        remove_test_folder(app, dir);
    }
}

// The real window as a user sees it: an open drop-down list and an unticked
// check box are dark, the session's pause symbol is drawn in colour (not as
// an empty box), and a click on the settings button of a scaled register,
// whose format menu holds the longer "(incompatible)" entries, opens its
// dialog instead of charting the register.
TEST(DesktopSmoke, LooksDarkDrawsEveryGlyphAndKeepsRowButtonsApart) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (CTest runs it under xvfb-run)";
    const fs::path dir = fs::temp_directory_path() / ("pellorin-smoke-look-" + std::to_string(getpid()));
    fs::create_directories(dir);
    pellorin::testing::FakeDevice device;
    device.set_holding_registers(1, 0, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
    SmokeProcess app(dir, device_page_script(dir, "smoke_look_page.js", device), dir / "unused.png");
    const auto at = app.wait_for("SMOKE at pause");
    ASSERT_FALSE(at.empty()) << "the page never showed the scaled register";
    std::istringstream where(at.substr(at.find("SMOKE at pause") + 14));
    int px, py, pw, ph, sx, sy, gx, gy, hx, hy;
    std::string word;
    where >> px >> py >> pw >> ph >> word >> sx >> sy >> word >> gx >> gy >> word >> hx >> hy;
    ASSERT_FALSE(where.fail()) << at;

    // What a part of the window shows, looked at again until `good` holds
    // (the window shows a page's frame a little after the page drew it).
    std::smatch m;
    const auto look = [&](const std::string& name, const std::string& box, const std::regex& figure,
                          const std::function<bool(double)>& good) {
        return app.steps_until(
            dir, "look " + name + " " + box + "\n", "SMOKE look " + name,
            [&](const std::string& seen) { return std::regex_search(seen, m, figure) && good(std::stod(m[1])); },
            std::chrono::seconds(60));
    };

    // The pause symbol is a colour emoji; an empty box would be grey.
    const auto pause = look("pause", std::to_string(px) + " " + std::to_string(py) + " " + std::to_string(pw) + " " +
                                         std::to_string(ph),
                            std::regex(R"(coloured=(\d+))"), [](double coloured) { return coloured > 20; });
    ASSERT_TRUE(std::regex_search(pause, m, std::regex(R"(coloured=(\d+))"))) << pause;
    EXPECT_GT(std::stol(m[1]), 20) << "the pause symbol is not drawn: " << pause;

    // A click opens the format menu's list; it shows a little later.
    ASSERT_TRUE(app.click(dir, sx, sy, "SELECT")) << "the page never took the click on the format menu";
    const auto list_shown = [&](bool open, std::chrono::seconds limit) {
        return app.steps_until(
            dir, "list\n", "SMOKE list",
            [open](const std::string& list) { return (list.find("none") == std::string::npos) == open; }, limit);
    };
    const auto list = list_shown(true, std::chrono::seconds(60));
    ASSERT_TRUE(std::regex_search(list, m, std::regex(R"(dark=([0-9.e-]+))"))) << "no list opened: " << list;
    EXPECT_GT(std::stod(m[1]), 0.6) << "the open list is light: " << list;
    // A click beside it closes it (one that came before the list took the
    // pointer is made again); the page's next click waits until it is gone.
    std::string closed;
    for (int attempt = 0; attempt < 5 && closed.find("SMOKE list none") == std::string::npos; ++attempt) {
        app.steps(dir, "click " + std::to_string(hx) + " " + std::to_string(hy) + "\n", "");
        closed = list_shown(false, std::chrono::seconds(5));
    }
    ASSERT_NE(closed.find("SMOKE list none"), std::string::npos) << "the list stayed open: " << closed;

    // The settings button of the scaled register takes the click.
    ASSERT_TRUE(app.click(dir, gx, gy, "Configure scaling and label")) << "the page never took the settings click";
    const auto clicked = app.wait_for("SMOKE settings-click");
    EXPECT_NE(clicked.find("SMOKE settings-click dialog true charted false"), std::string::npos) << clicked;

    const auto box = app.wait_for("SMOKE at checkbox");
    ASSERT_FALSE(box.empty()) << "the unscaled register's dialog never showed";
    // Unticked, it is dark inside: no light pixels but its border's few.
    const auto checkbox = look("checkbox", box.substr(box.find("SMOKE at checkbox") + 18),
                               std::regex(R"(light=([0-9.e-]+))"), [](double light) { return light < 0.1; });
    ASSERT_TRUE(std::regex_search(checkbox, m, std::regex(R"(light=([0-9.e-]+))"))) << checkbox;
    EXPECT_LT(std::stod(m[1]), 0.1) << "the unticked check box is light: " << checkbox;
    remove_test_folder(app, dir);
}

// The traffic log in the real window's engine, with real wheel turns and
// keys: a growing log wheeled up stays up while it grows, and wheeled back
// down to its end follows again; a full log follows its end; scrolled up, its
// rows in view stay while the oldest entries drop off; Tab onto a row above
// the view leaves the end; and a row with the keyboard focus keeps it while
// the list follows past it.
TEST(DesktopSmoke, TrafficLogKeepsTheRowsTheUserReads) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (CTest runs it under xvfb-run)";
    const fs::path dir = fs::temp_directory_path() / ("pellorin-smoke-log-" + std::to_string(getpid()));
    fs::create_directories(dir);
    pellorin::testing::FakeDevice device;
    device.set_holding_registers(1, 0, {1, 2, 3, 4});
    SmokeProcess app(dir, device_page_script(dir, "smoke_trafficlog_page.js", device), dir / "unused.png");
    // Each "SMOKE at NAME X Y" asks for a step there.
    const auto asked = [&](const std::string& name) {
        const auto at = app.wait_for("SMOKE at " + name + " ");
        if (at.empty()) return std::string();
        return at.substr(at.find("SMOKE at " + name + " ") + 10 + name.size());
    };
    const auto wheel = [&](const std::string& name, int turns) {
        const auto where = asked(name);
        ASSERT_FALSE(where.empty()) << "the page never asked for " << name << app.unread();
        app.steps(dir, "wheel " + where + " " + std::to_string(turns) + "\n", "");
    };

    // A growing log, wheeled up and back down.
    wheel("wheel", -10);
    const auto growing = app.wait_for("SMOKE stays-up-growing");
    EXPECT_NE(growing.find("SMOKE stays-up-growing true"), std::string::npos)
        << (growing.empty() ? "no answer" : growing) << app.unread();
    wheel("wheel-down", 400);
    const auto again = app.wait_for("SMOKE follows-again");
    EXPECT_NE(again.find("SMOKE follows-again true"), std::string::npos)
        << (again.empty() ? "no answer" : again) << app.unread();

    // A full one.
    const auto following = app.wait_for("SMOKE following");
    EXPECT_NE(following.find("SMOKE following true"), std::string::npos)
        << (following.empty() ? "the page never listed the full log" : following) << app.unread();
    wheel("wheel", -10);
    const auto up = app.wait_for("SMOKE stays-up");
    EXPECT_NE(up.find("SMOKE stays-up true"), std::string::npos) << (up.empty() ? "no answer" : up) << app.unread();
    wheel("wheel-down", 400);

    ASSERT_FALSE(app.wait_for("SMOKE at tab").empty()) << app.unread();
    app.steps(dir, "key Tab\n", "");
    const auto tab = app.wait_for("SMOKE tab-row");
    EXPECT_NE(tab.find("SMOKE tab-row in-view true focused true"), std::string::npos)
        << (tab.empty() ? "no answer" : tab) << app.unread();
    wheel("wheel-down", 400);
    const auto kept = app.wait_for("SMOKE focus-kept");
    EXPECT_NE(kept.find("SMOKE focus-kept true following true"), std::string::npos)
        << (kept.empty() ? "no answer" : kept) << app.unread();
    remove_test_folder(app, dir);
}

// Keys typed into a field of a page slow to take each key, and a click into
// another field right after the last key: every key lands in the field it
// was typed into, though the click reaches the window while the page is
// still taking the keys (the click would reach the page first otherwise);
// and keys typed right after clicks land in the last one's field.
TEST(DesktopSmoke, KeysLandInTheFieldTheyWereTypedIntoThoughTheClickCameFirst) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (CTest runs it under xvfb-run)";
    const fs::path dir = fs::temp_directory_path() / ("pellorin-smoke-input-" + std::to_string(getpid()));
    fs::create_directories(dir);
    SmokeProcess app(dir, page_script(dir, "smoke_input_page.js", {}), dir / "unused.png");
    const auto at = app.wait_for("SMOKE at fields ");
    ASSERT_FALSE(at.empty()) << "the page never placed its fields" << app.unread();
    std::istringstream where(at.substr(at.find("SMOKE at fields ") + 16));
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0;
    ASSERT_TRUE(where >> x1 >> y1 >> x2 >> y2 >> x3 >> y3) << at;

    app.steps(dir, "click " + std::to_string(x1) + " " + std::to_string(y1) + "\n", "");
    ASSERT_FALSE(app.wait_for("SMOKE focused first").empty()) << app.unread();
    app.steps(dir,
              "key 5\nkey 0\nkey Shift_L\nkey 2\nkey 0\nclick " + std::to_string(x2) + " " + std::to_string(y2) + "\n", "");
    const auto typed = app.wait_for("SMOKE typed ");
    EXPECT_NE(typed.find("SMOKE typed first=[5020] second=[]"), std::string::npos)
        << (typed.empty() ? "the keys never all showed" : typed) << app.unread();

    // Now slow on each press as well: keys typed right after two clicks
    // land in the field of the second click, though they reach the window
    // while the page is still taking the first.
    app.steps(dir,
              "click " + std::to_string(x1) + " " + std::to_string(y1) + "\nclick " + std::to_string(x2) + " " +
                  std::to_string(y2) + "\nkey 7\nkey 7\n",
              "");
    const auto after_clicks = app.wait_for("SMOKE typed-after-clicks ");
    EXPECT_NE(after_clicks.find("SMOKE typed-after-clicks first=[5020] second=[77]"), std::string::npos)
        << (after_clicks.empty() ? "the keys never all showed" : after_clicks) << app.unread();
    app.steps(dir, "click " + std::to_string(x3) + " " + std::to_string(y3) + "\nkey 8\n", "");
    ASSERT_FALSE(app.wait_for("SMOKE typed-after-disabled").empty()) << app.unread();
    // A key the page leaves to the window (Shift) comes back from WebKit
    // and is not taken for one the page still owes: the clicks after it were
    // not held until the wait for a silent page ran out (that line would
    // come before they reach the page).
    EXPECT_TRUE(app.wait_for("the page took no input", std::chrono::seconds(0)).empty());
    remove_test_folder(app, dir);
}

// A page that offers one file of `size` bytes, as the chart's export does.
fs::path offer_page_script(const fs::path& dir, std::size_t size) {
    std::ifstream in(fs::path(PELLORIN_SMOKE_SCRIPT).parent_path() / "smoke_offer_page.js");
    std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    script.replace(script.find("@SIZE@"), 6, std::to_string(size));
    std::ofstream(dir / "offer.js") << script;
    return dir / "offer.js";
}

// The program ends (SIGTERM, as at a logout) while a large export is being
// written over a file of the user's: the export is finished first, and
// nothing of the write is left beside it.
TEST(DesktopSmoke, AnExportUnderWayIsFinishedBeforeTheProgramEnds) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (CTest runs it under xvfb-run)";
    const fs::path dir = fs::temp_directory_path() / ("pellorin-smoke-end-export-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::size_t size = 20u << 20;
    SmokeProcess app(dir, offer_page_script(dir, size), dir / "unused.png", true);
    ASSERT_FALSE(app.wait_for("SMOKE offered").empty());
    // The page's 20 MB are read, and sent to the program, before the dialog
    // shows: a loaded machine takes its time over that.
    dialog_shown(app, dir, std::chrono::seconds(150));
    std::ofstream(dir / "offered.csv") << "the user's old export";
    const auto answer = app.steps(dir, "save offered\n", "SMOKE file-dialog");
    EXPECT_NE(answer.find("SMOKE file-dialog answered"), std::string::npos) << answer << app.unread();
    const auto question = question_shown(app, dir);
    EXPECT_EQ(question.find("SMOKE question none"), std::string::npos) << question;
    const auto reply = app.steps(dir, "reply Replace\n", "SMOKE reply");
    EXPECT_NE(reply.find("SMOKE reply Replace"), std::string::npos) << reply;
    const auto writing = [&] {
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().starts_with(".pellorin")) return true;
        return false;
    };
    // Ended once the write is under way (or, on a fast machine, done already).
    const auto written = [&] {
        std::error_code error;
        return fs::file_size(dir / "offered.csv", error) == size;
    };
    EXPECT_TRUE(app.within(std::chrono::seconds(90), [&] { return writing() || written(); }))
        << "the export was never written" << app.unread();
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(std::chrono::seconds(90)), 0) << "the program did not end";
    EXPECT_FALSE(writing()) << "a file of the write is left in the user's folder";
    EXPECT_EQ(fs::file_size(dir / "offered.csv"), size) << "the export was cut short";
    remove_test_folder(app, dir);
}

}  // namespace
