#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/commands.hpp"
#include "connection_service/connection_service.hpp"
#include "json/path_text.hpp"
#include "support/fake_device.hpp"
#include "workspace_service/workspace_service.hpp"
#include "../workspace_service/workspace_fixture.hpp"

namespace pellorin::app {
namespace {

namespace fs = std::filesystem;

// A loopback port nobody listens on.
std::uint16_t closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Another program holding the lock of a folder until it is let go.
class FolderLockedElsewhere {
public:
    explicit FolderLockedElsewhere(const fs::path& folder) {
        int locked[2], release[2];
        if (::pipe(locked) != 0 || ::pipe(release) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {  // only calls that are safe after a fork of a threaded program
            ::close(locked[0]);
            ::close(release[1]);
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            char byte = 1;
            (void)!::write(locked[1], &byte, 1);
            (void)!::read(release[0], &byte, 1);  // until the write end closes
            ::_exit(0);
        }
        ::close(locked[1]);
        ::close(release[0]);
        release_ = release[1];
        char byte;
        held_ = ::read(locked[0], &byte, 1) == 1;
        ::close(locked[0]);
    }
    ~FolderLockedElsewhere() { let_go(); }

    bool held() const { return held_; }
    void let_go() {
        if (release_ < 0) return;
        ::close(release_);
        release_ = -1;
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

// Holds the first write to standard error until let go: a call that reports
// on its way (a version warning, a failed startup load) stops at that step,
// so the test can act while the call is half done.
class StderrHeld {
public:
    StderrHeld() : old_(std::cerr.rdbuf(&held_)) {}
    ~StderrHeld() {
        let_go();
        std::cerr.rdbuf(old_);
    }
    // False when nothing was written within the limit (a regression fails instead of hanging).
    bool reached() {
        std::unique_lock lock(held_.mutex);
        return held_.changed.wait_for(lock, std::chrono::seconds(30), [&] { return held_.reached; });
    }
    void let_go() {
        std::lock_guard lock(held_.mutex);
        held_.released = true;
        held_.changed.notify_all();
    }

private:
    struct Held : std::streambuf {
        std::mutex mutex;
        std::condition_variable changed;
        bool reached = false, released = false;

        std::streamsize xsputn(const char*, std::streamsize n) override {
            std::unique_lock lock(mutex);
            reached = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
            return n;
        }
        int_type overflow(int_type c) override {
            char byte = static_cast<char>(c);
            xsputn(&byte, 1);
            return traits_type::not_eof(c);
        }
    } held_;
    std::streambuf* old_;
};

class WorkspaceCommands : public ::testing::Test {
protected:
    testing::TempDir tmp;
    fs::path dir = tmp.path() / "workspaces";
    AppState state;
    CommandTable table = build_command_table();

    void SetUp() override {
        state.connection_service = std::make_shared<RwLocked<ConnectionService>>();
        state.workspace_service = std::make_shared<RwLocked<WorkspaceService>>(dir);
    }

    Answer call(const std::string& name, Json args) { return run_handler(*table.find(name), name, std::move(args), state); }

    // Written without validation, as an export does.
    void save_file(const Workspace& w, const fs::path& path) {
        state.workspace_service->read([&](WorkspaceService& s) { s.export_workspace(w, path, true, WriteTurn(path)); });
    }

    // A file of another version: its load warns on standard error between its read and its answer.
    static void save_with_version(const Workspace& w, const fs::path& path, const std::string& version) {
        const std::string times = R"("created_at":[1,0],"modified_at":[1,0])";
        testing::write_file(path, R"({"version":")" + version + "\"," + times + R"(,"workspace":)" +
                                      json::dump_compact(json::write(w)) + "}");
    }

    // Every command that writes into the workspaces folder, and the file it writes there. The
    // current workspace is plant.json with an auto-save due; the startup choice is a file that
    // is gone, which loading the startup workspace forgets.
    struct Writer {
        const char* command;
        Json args;
        fs::path writes;
    };
    std::vector<Writer> writers_with_work_to_do(testing::FixedClock& clock) {
        state.workspace_service = std::make_shared<RwLocked<WorkspaceService>>(dir, clock.clock());
        const auto w = json::write(testing::small_workspace());
        const auto plant = dir / "plant.json";
        EXPECT_TRUE(call("save_workspace", {{"workspace", w}, {"filePath", plant.string()}}).ok);
        clock.advance(std::chrono::seconds(300));
        EXPECT_TRUE(call("set_startup_workspace", {{"workspacePath", (dir / "gone.json").string()}}).ok);
        return {
            {"save_workspace", {{"workspace", w}, {"filePath", plant.string()}}, plant},
            {"save_workspace_fast", {{"workspace", w}, {"filePath", plant.string()}}, plant},
            {"auto_save_workspace", {{"workspace", w}}, plant},
            {"export_workspace", {{"workspace", w}, {"exportPath", (dir / "out.json").string()}, {"includeSensitive", true}},
             dir / "out.json"},
            {"create_workspace_package", {{"workspace", w}, {"packagePath", (dir / "pkg").string()}, {"includeDocs", true}},
             dir / "pkg"},
            {"load_startup_workspace", Json::object(), dir / "startup_config.json"},
            {"set_startup_workspace", {{"workspacePath", plant.string()}}, dir / "startup_config.json"},
        };
    }
};

TEST_F(WorkspaceCommands, LoadRestoresEachConnectionAndReportsFailuresByName) {
    pellorin::testing::FakeDevice device;
    auto w = testing::small_workspace();
    w.connections = {testing::tcp_connection("live", "Live PLC", "127.0.0.1", device.port()),
                     testing::tcp_connection("dead", "Dead PLC", "127.0.0.1", closed_port())};
    save_file(w, dir / "plant.json");

    ::testing::internal::CaptureStdout();
    auto answer = call("load_workspace", {{"filePath", (dir / "plant.json").string()}});
    auto printed = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["connections"].size(), 2u);
    EXPECT_EQ(printed.rfind("Restored connection: live\nFailed to restore connection 'Dead PLC': ", 0), 0u) << printed;
    auto ids = state.connection_service->read([](ConnectionService& s) { return s.list_connections(); });
    EXPECT_EQ(ids, std::vector<std::string>{"live"});

    auto missing = call("load_workspace", {{"filePath", "none.json"}});
    EXPECT_EQ(missing.value, "Workspace file does not exist: \"none.json\"");
}

TEST_F(WorkspaceCommands, SaveImportAndCreateAnswerTheirTexts) {
    auto w = testing::small_workspace();
    auto path = (dir / "plant.json").string();
    auto saved = call("save_workspace", {{"workspace", json::write(w)}, {"filePath", path}});
    EXPECT_EQ(saved.value, "Workspace 'Plant' saved to " + path);
    auto fast = call("save_workspace_fast", {{"workspace", json::write(w)}, {"filePath", path}});
    EXPECT_EQ(fast.value, "Workspace 'Plant' auto-saved (fast) to " + path);

    auto imported = call("import_workspace", {{"importPath", path}, {"mergeWithCurrent", true}});
    EXPECT_EQ(imported.value["name"], "Plant");
    w.sessions.push_back(w.sessions[0]);
    save_file(w, dir / "dup.json");
    auto refused = call("import_workspace", {{"importPath", (dir / "dup.json").string()}, {"mergeWithCurrent", false}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "Cannot import invalid workspace: ");
}

TEST_F(WorkspaceCommands, NewAndCurrentWorkspacesNeedNoFile) {
    const char* empty_rest = R"(,"connections":[],"sessions":[],"charts":[],"layout":{"sidebar_width":300,"panel_heights":{},"active_tabs":{}},"loggers":[],"logger_assignments":{}})";
    EXPECT_EQ(json::dump_compact(call("create_new_workspace", {{"name", " "}}).value), std::string(R"({"name":" ")") + empty_rest);
    EXPECT_EQ(call("create_new_workspace", {{"name", ""}}).value, "Workspace name cannot be empty");
    EXPECT_EQ(json::dump_compact(call("get_current_workspace", Json::object()).value),
              std::string(R"({"name":"Current Workspace")") + empty_rest);
}

TEST_F(WorkspaceCommands, ArgumentsAndStartupSetting) {
    EXPECT_EQ(call("set_startup_workspace", Json::object()).value, nullptr);
    EXPECT_EQ(call("set_startup_workspace", {{"workspacePath", nullptr}}).value, nullptr);
    EXPECT_EQ(testing::read_file(dir / "startup_config.json"),
              "{\n  \"startup_workspace_path\": null,\n  \"auto_load_on_startup\": false\n}");
    auto missing = call("get_workspace_info", Json::object());
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value.get<std::string>().rfind("invalid args `filePath` for command `get_workspace_info`", 0), 0u);

    auto backup = call("create_workspace_backup", {{"filePath", "none.json"}, {"reason", "scheduled"}});
    EXPECT_EQ(backup.value, "Cannot backup non-existent file: \"none.json\"");
    EXPECT_EQ(call("validate_workspace", {{"workspace", json::write(testing::small_workspace())}}).value["is_valid"], true);
}

// Exports and packages share the read side, a save waits for its own turn:
// all of one path at once still answer ok, and the file at rest is always
// one whole document.
TEST_F(WorkspaceCommands, WritersOfOnePathAtOnceLeaveOneWholeDocument) {
    auto w = testing::small_workspace();
    for (std::uint64_t t = 2; t < 3000; ++t) w.sessions[0].saved_logs.push_back(testing::log_entry(t));
    const auto workspace = json::write(w);
    const auto path = (dir / "q.json").string();
    const std::pair<const char*, Json> writers[] = {
        {"export_workspace", {{"workspace", workspace}, {"exportPath", path}, {"includeSensitive", false}}},
        {"export_workspace", {{"workspace", workspace}, {"exportPath", path}, {"includeSensitive", true}}},
        {"create_workspace_package", {{"workspace", workspace}, {"packagePath", path}, {"includeDocs", true}}},
        {"save_workspace", {{"workspace", workspace}, {"filePath", path}}},
    };
    for (int round = 0; round < 15; ++round) {
        std::vector<std::future<Answer>> answers;
        for (const auto& [command, args] : writers)
            answers.push_back(std::async(std::launch::async, [&, command, args] { return call(command, args); }));
        for (auto& answer : answers) {
            auto a = answer.get();
            EXPECT_TRUE(a.ok) << "round " << round << ": " << a.value;
        }
        EXPECT_NO_THROW(WorkspaceService::load_workspace(path)) << "round " << round;
        EXPECT_FALSE(fs::exists(dir / "q.tmp"));
    }
}

// Save Alpha, open Beta (from the dialog or as the startup workspace), and
// auto-save: Beta's document goes back into Beta's file. A load that fails
// changes nothing.
TEST_F(WorkspaceCommands, AutoSaveWritesIntoTheFileLastOpened) {
    const std::pair<const char*, std::function<Answer(const std::string&)>> ways_in[] = {
        {"load_workspace", [&](const std::string& path) { return call("load_workspace", {{"filePath", path}}); }},
        {"load_startup_workspace",
         [&](const std::string& path) {
             call("set_startup_workspace", {{"workspacePath", path}});
             return call("load_startup_workspace", Json::object());
         }},
    };
    for (const auto& [way, open] : ways_in) {
        SCOPED_TRACE(way);
        testing::FixedClock clock;
        state.workspace_service = std::make_shared<RwLocked<WorkspaceService>>(dir, clock.clock());
        const auto alpha = (dir / "alpha.json").string(), beta = (dir / "beta.json").string();
        save_file(testing::small_workspace("Beta"), beta);
        ASSERT_TRUE(call("save_workspace", {{"workspace", json::write(testing::small_workspace("Alpha"))}, {"filePath", alpha}}).ok);

        ASSERT_EQ(open(beta).value["name"], "Beta");
        testing::write_file(dir / "garbage.json", "{");
        EXPECT_FALSE(call("load_workspace", {{"filePath", (dir / "garbage.json").string()}}).ok);
        EXPECT_FALSE(call("load_workspace", {{"filePath", (dir / "none.json").string()}}).ok);

        clock.advance(std::chrono::seconds(300));
        auto edited = testing::small_workspace("Beta edited");
        EXPECT_EQ(call("auto_save_workspace", {{"workspace", json::write(edited)}}).value, true);
        EXPECT_EQ(WorkspaceService::load_workspace(beta).name, "Beta edited");
        EXPECT_EQ(WorkspaceService::load_workspace(alpha).name, "Alpha");
    }
}

// A new workspace has no file: auto-save writes it nowhere, least of all
// into the file of the workspace before it, until it is saved.
TEST_F(WorkspaceCommands, AutoSaveOfANewWorkspaceWritesNoFile) {
    testing::FixedClock clock;
    state.workspace_service = std::make_shared<RwLocked<WorkspaceService>>(dir, clock.clock());
    const auto alpha = (dir / "alpha.json").string(), fresh = (dir / "fresh.json").string();
    ASSERT_TRUE(call("save_workspace", {{"workspace", json::write(testing::small_workspace("Alpha"))}, {"filePath", alpha}}).ok);
    ASSERT_TRUE(call("create_new_workspace", {{"name", "Fresh"}}).ok);

    clock.advance(std::chrono::seconds(300));
    EXPECT_EQ(call("auto_save_workspace", {{"workspace", json::write(testing::small_workspace("Fresh"))}}).value, false);
    EXPECT_EQ(WorkspaceService::load_workspace(alpha).name, "Alpha");

    ASSERT_TRUE(call("save_workspace", {{"workspace", json::write(testing::small_workspace("Fresh"))}, {"filePath", fresh}}).ok);
    clock.advance(std::chrono::seconds(300));
    EXPECT_EQ(call("auto_save_workspace", {{"workspace", json::write(testing::small_workspace("Fresh edited"))}}).value, true);
    EXPECT_EQ(WorkspaceService::load_workspace(fresh).name, "Fresh edited");
    EXPECT_EQ(WorkspaceService::load_workspace(alpha).name, "Alpha");
}

// Another program holds the workspaces folder: a writer waits for its turn
// holding no lock, so every other workspace command answers meanwhile, and it
// writes once the folder is free.
TEST_F(WorkspaceCommands, AWriterWaitingForItsFolderHoldsUpNoOtherCommand) {
    testing::FixedClock clock;
    const std::pair<const char*, Json> others[] = {
        {"is_auto_save_enabled", Json::object()},
        {"set_auto_save_enabled", {{"enabled", true}}},
        {"get_startup_workspace", Json::object()},
        {"list_workspaces", Json::object()},
        {"validate_workspace", {{"workspace", json::write(testing::small_workspace())}}},
    };
    for (const auto& writer : writers_with_work_to_do(clock)) {
        SCOPED_TRACE(writer.command);
        FolderLockedElsewhere other_program(dir);
        ASSERT_TRUE(other_program.held());
        auto written = std::async(std::launch::async, [&] { return call(writer.command, writer.args); });
        auto answered = std::async(std::launch::async, [&] {
            for (int round = 0; round < 10; ++round) {
                for (const auto& [command, args] : others) EXPECT_TRUE(call(command, args).ok) << command;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        // All answered while the writer still waits for the folder, which is still held;
        // a regression answers them only once the writer has given up.
        answered.get();
        EXPECT_EQ(written.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        other_program.let_go();
        auto answer = written.get();
        EXPECT_TRUE(answer.ok) << answer.value;
    }
    EXPECT_EQ(WorkspaceService::load_workspace(dir / "pkg").name, "Plant");
    EXPECT_EQ(call("get_startup_workspace", Json::object()).value, (dir / "plant.json").string());
}

// A folder held by a program that never lets go: each writer gives up after
// its bounded wait with an error naming its file, and leaves every file as it was.
TEST_F(WorkspaceCommands, AWriterGivesUpOnAFolderThatStaysLocked) {
    testing::FixedClock clock;
    const auto writers = writers_with_work_to_do(clock);
    const auto before = testing::read_file(dir / "plant.json");
    const auto startup_before = testing::read_file(dir / "startup_config.json");
    FolderLockedElsewhere other_program(dir);
    ASSERT_TRUE(other_program.held());

    std::vector<std::future<Answer>> answers;
    for (const auto& writer : writers)
        answers.push_back(std::async(std::launch::async, [&] { return call(writer.command, writer.args); }));
    for (std::size_t i = 0; i < writers.size(); ++i) {
        SCOPED_TRACE(writers[i].command);
        // A regression waits for good: let the folder go after a while so the test fails instead of hanging.
        if (answers[i].wait_for(3 * WriteTurn::kLongestWait) != std::future_status::ready) {
            ADD_FAILURE() << "still waiting";
            other_program.let_go();
        }
        const auto answer = answers[i].get();
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, "Failed to write workspace file: \"" + writers[i].writes.string() +
                                    "\" (its folder is locked by another writer)");
    }
    EXPECT_EQ(testing::read_file(dir / "plant.json"), before);
    EXPECT_EQ(testing::read_file(dir / "startup_config.json"), startup_before);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"backups", "plant.json", "startup_config.json"}));
    EXPECT_TRUE(fs::is_empty(dir / "backups"));
}

// A call refused for what it was given answers its refusal at once, also
// while another program holds the folder: it never waits for a turn it would
// not use.
TEST_F(WorkspaceCommands, ARefusedWriterAnswersItsRefusalWithoutWaitingForItsFolder) {
    testing::FixedClock clock;
    state.workspace_service = std::make_shared<RwLocked<WorkspaceService>>(dir, clock.clock());
    const auto plant = (dir / "plant.json").string(), md = (dir / "p.md").string();
    const auto valid = json::write(testing::small_workspace()), invalid = json::write(testing::small_workspace(""));
    ASSERT_TRUE(call("save_workspace", {{"workspace", valid}, {"filePath", plant}}).ok);
    clock.advance(std::chrono::seconds(300));  // an auto-save is due
    const std::string cut = plant + std::string(1, '\0') + ".x";
    const std::string unsavable = "Cannot save invalid workspace: Workspace name cannot be empty";
    const std::pair<const char*, Json> calls[] = {
        {"save_workspace", {{"workspace", invalid}, {"filePath", plant}}},
        {"save_workspace_fast", {{"workspace", invalid}, {"filePath", plant}}},
        {"auto_save_workspace", {{"workspace", invalid}}},
        {"create_workspace_package", {{"workspace", valid}, {"packagePath", md}, {"includeDocs", true}}},
        {"set_startup_workspace", {{"workspacePath", cut}}},
    };
    const std::string refusals[] = {unsavable, unsavable, unsavable,
                                    "Package path must not have the extension md: " + quoted_path(md),
                                    "Path must not contain a NUL character: " + quoted_path(cut)};
    FolderLockedElsewhere other_program(dir);
    ASSERT_TRUE(other_program.held());
    // All at once: a regression costs one wait, not one each.
    std::vector<std::future<Answer>> answers;
    for (const auto& [command, args] : calls)
        answers.push_back(std::async(std::launch::async, [&, command, args] { return call(command, args); }));
    for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i].get().value, refusals[i]) << calls[i].first;
}

// The startup choice through its commands: answered as loaded; forgotten when
// its file is gone (quietly) or does not load (with a line on standard error);
// a damaged or switched-off setting is left as it is.
TEST_F(WorkspaceCommands, StartupLoadAnswersTheChoiceOrForgetsIt) {
    const auto file = dir / "startup_config.json";
    const std::string cleared = "{\n  \"startup_workspace_path\": null,\n  \"auto_load_on_startup\": false\n}";
    auto set = [&](const std::string& choice) {
        ASSERT_TRUE(call("set_startup_workspace", {{"workspacePath", choice}}).ok);
    };
    // The answer and what it printed on standard error.
    auto load = [&] {
        ::testing::internal::CaptureStderr();
        auto answer = call("load_startup_workspace", Json::object());
        return std::pair(answer.value, ::testing::internal::GetCapturedStderr());
    };
    EXPECT_EQ(load(), std::pair(Json(nullptr), std::string()));
    EXPECT_FALSE(fs::exists(file));

    set("plant.json");
    EXPECT_EQ(load(), std::pair(Json(nullptr), std::string()));
    EXPECT_EQ(testing::read_file(file), cleared);

    const auto plant = dir / "plant.json";
    save_file(testing::small_workspace(), plant);
    set(plant.string());
    EXPECT_EQ(load().first["name"], "Plant");

    testing::write_file(plant, "nonsense");
    const std::string failed = "Failed to load startup workspace: ";
    EXPECT_EQ(load(), std::pair(Json(nullptr), failed + "Failed to parse workspace file\n"));
    EXPECT_EQ(testing::read_file(file), cleared);

    // A hand-edited path holding a NUL would name plant.json: not loaded, and forgotten.
    save_file(testing::small_workspace(), plant);
    const std::string cut = plant.string() + std::string(1, '\0') + ".x";
    testing::write_file(file, json::dump_pretty(json::write(StartupConfig{cut, true})));
    EXPECT_EQ(load(), std::pair(Json(nullptr), failed + "Path must not contain a NUL character: " + quoted_path(cut) + "\n"));
    EXPECT_EQ(testing::read_file(file), cleared);

    for (const std::string hand_written : {R"(["plant.json", false])", "{"}) {
        testing::write_file(file, hand_written);
        const auto answer = call("load_startup_workspace", Json::object()).value;
        EXPECT_EQ(answer, hand_written == "{" ? Json("EOF while parsing an object at line 1 column 1") : Json(nullptr));
        EXPECT_EQ(testing::read_file(file), hand_written);
    }
}

// A choice the user makes while the former one fails to load is kept: the
// load forgets only the choice it tried, and only while it is the choice.
TEST_F(WorkspaceCommands, AStartupChoiceMadeWhileTheFormerFailsToLoadIsKept) {
    const auto broken = dir / "broken.json", chosen = dir / "plant.json";
    testing::write_file(broken, "{");
    ASSERT_TRUE(call("set_startup_workspace", {{"workspacePath", broken.string()}}).ok);
    StderrHeld held;
    auto loading = std::async(std::launch::async, [&] { return call("load_startup_workspace", Json::object()); });
    EXPECT_TRUE(held.reached());  // the load has failed and reports it
    EXPECT_TRUE(call("set_startup_workspace", {{"workspacePath", chosen.string()}}).ok);
    held.let_go();
    EXPECT_EQ(loading.get().value, nullptr);
    EXPECT_EQ(call("get_startup_workspace", Json::object()).value, chosen.string());
}

// An open that ends after a later act of the user (a save as, another open, a
// new workspace) leaves the current file to that act: the next auto-save goes
// where the last act points, never into the file opened late.
TEST_F(WorkspaceCommands, AnOpenEndingLateLeavesTheCurrentFileToALaterAct) {
    const auto slow = dir / "slow.json", other = dir / "other.json";
    auto quiet = [](const char* name) {
        auto w = testing::small_workspace(name);
        w.connections.clear();  // nothing to restore
        return w;
    };
    const std::pair<const char*, Json> opens[] = {
        {"load_workspace", {{"filePath", slow.string()}}},
        {"load_startup_workspace", Json::object()},
    };
    struct LaterAct {
        const char* command;
        Json args;
        bool leaves_a_file;  // other.json, or none for a new workspace
    };
    const LaterAct acts[] = {
        {"save_workspace", {{"workspace", json::write(quiet("Other"))}, {"filePath", other.string()}}, true},
        {"load_workspace", {{"filePath", other.string()}}, true},
        {"create_new_workspace", {{"name", "Fresh"}}, false},
    };
    for (const auto& [open, open_args] : opens) {
        for (const auto& act : acts) {
            SCOPED_TRACE(std::string(open) + ", then " + act.command);
            testing::FixedClock clock;
            state.workspace_service = std::make_shared<RwLocked<WorkspaceService>>(dir, clock.clock());
            save_with_version(quiet("Slow"), slow, "0.9");
            save_file(quiet("Other"), other);
            ASSERT_TRUE(call("set_startup_workspace", {{"workspacePath", slow.string()}}).ok);
            const auto slow_before = testing::read_file(slow);
            {
                StderrHeld held;
                auto opened =
                    std::async(std::launch::async, [&, open = open, args = open_args] { return call(open, args); });
                EXPECT_TRUE(held.reached());  // read, and warning of its version
                EXPECT_TRUE(call(act.command, act.args).ok);
                held.let_go();
                EXPECT_EQ(opened.get().value["name"], "Slow");
            }
            clock.advance(std::chrono::seconds(300));
            const auto edited = json::write(quiet("Edited"));
            EXPECT_EQ(call("auto_save_workspace", {{"workspace", edited}}).value, act.leaves_a_file);
            EXPECT_TRUE(testing::read_file(slow) == slow_before) << "the file opened late was written";
            if (act.leaves_a_file) {
                EXPECT_EQ(WorkspaceService::load_workspace(other).name, "Edited");
            }
        }
    }
}

// A write's temporary file never takes the place of a file beside it: a
// package named pkg.tmp, or a user's notes.tmp, stays when pkg.json or
// notes.json is saved.
TEST_F(WorkspaceCommands, ASaveLeavesTheFilesNamedLikeItsTemporaryFile) {
    const auto w = json::write(testing::small_workspace());
    const auto package = dir / "pkg.tmp", notes = dir / "notes.tmp";
    ASSERT_TRUE(
        call("create_workspace_package", {{"workspace", w}, {"packagePath", package.string()}, {"includeDocs", true}}).ok);
    const auto packaged = testing::read_file(package);
    testing::write_file(notes, "notes");
    ASSERT_TRUE(call("save_workspace", {{"workspace", w}, {"filePath", (dir / "pkg.json").string()}}).ok);
    ASSERT_TRUE(call("save_workspace", {{"workspace", w}, {"filePath", (dir / "notes.json").string()}}).ok);
    EXPECT_EQ(testing::read_file(package), packaged);
    EXPECT_EQ(testing::read_file(notes), "notes");
}

TEST_F(WorkspaceCommands, FilesAreReadWithoutTheLock) {
    // Another command holds the workspace lock for as long as it likes; a load
    // that fails, and an import, still answer, since reading needs no lock.
    std::promise<void> release;
    std::promise<void> held;
    std::thread holder([&] {
        state.workspace_service->write([&](WorkspaceService&) {
            held.set_value();
            release.get_future().wait();
        });
    });
    held.get_future().wait();
    auto answers = std::async(std::launch::async, [&] {
        return std::pair(call("load_workspace", {{"filePath", (dir / "none.json").string()}}),
                         call("import_workspace", {{"importPath", (dir / "none.json").string()}, {"mergeWithCurrent", false}}));
    });
    // A regression waits for the lock: let it go after a while so the test fails instead of hanging.
    const bool answered = answers.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    release.set_value();
    holder.join();
    EXPECT_TRUE(answered);
    auto [load, import] = answers.get();
    const std::string missing = "Workspace file does not exist: \"" + (dir / "none.json").string() + "\"";
    EXPECT_EQ(load.value, missing);
    EXPECT_EQ(import.value, missing);
}

}  // namespace
}  // namespace pellorin::app
