/*
 * Tests WorkspaceService on a real temporary folder, and expect every write (save, fast save,
 * export, package, startup choice) to go through a temporary name and a rename. They therefore
 * check the old file, leftover names and links after both success and failure. Most tests use the
 * fixture, whose fixed clock makes backup names and auto-save timing predictable, and pass a fresh
 * WriteTurn for the path being written. Other groups cover loading and its messages, validation,
 * backups, listing, the startup file, package text, which file is current, and the auto-save
 * timer. Threads and forked processes check that concurrent writers never leave a half-written
 * file.
 */
#include "workspace_service/workspace_service.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "json/path_text.hpp"
#include "support/fake_app_handle.hpp"
#include "workspace_service/auto_save.hpp"
#include "workspace_fixture.hpp"

namespace pellorin {
namespace {

namespace fs = std::filesystem;
using testing::FakeAppHandle;
using testing::FixedClock;
using testing::log_entry;
using testing::read_file;
using testing::session;
using testing::small_workspace;
using testing::TempDir;
using testing::write_file;

// Fixture with one fresh temporary folder per test and a clock that only moves when a test
// advances it. Members are initialised in declaration order, so tmp and dir must stay above
// service, which is built from dir.
class WorkspaceServiceTest : public ::testing::Test {
protected:
    TempDir tmp;
    FixedClock clock;
    fs::path dir = tmp.path() / "workspaces";
    // The service is given the fixture's clock, so backup suffixes and the 300-second auto-save
    // interval depend only on clock.advance calls.
    WorkspaceService service{dir, clock.clock()};

    // Runs f and answers the WorkspaceError's what() text, or "<no failure>" when f returns
    // normally; any other exception type escapes and fails the test.
    template <class F>
    std::string failure_of(F&& f) {
        try {
            f();
        } catch (const WorkspaceError& e) {
            return e.what();
        }
        return "<no failure>";
    }
};

// Construction creates the folder with its backups subfolder, including missing parents. When that
// fails, it throws a message that quotes the backups path.
TEST(WorkspaceServiceStart, CreatesTheFoldersOrFailsWithTheQuotedPath) {
    TempDir tmp;
    WorkspaceService created(tmp.path() / "a" / "workspaces");
    EXPECT_TRUE(fs::is_directory(tmp.path() / "a" / "workspaces" / "backups"));

    // A regular file at the folder's name makes creating "workspaces/backups" beneath it
    // impossible.
    write_file(tmp.path() / "workspaces", "not a folder");
    try {
        WorkspaceService blocked(tmp.path() / "workspaces");
        FAIL();
    } catch (const WorkspaceError& e) {
        auto backups = tmp.path() / "workspaces" / "backups";
        EXPECT_EQ(std::string(e.what()), "Failed to create backup directory: \"" + backups.string() + "\"");
        // rfind(prefix, 0) == 0 is a starts-with check: the description is what() followed by ": "
        // and the underlying cause.
        EXPECT_EQ(e.description().rfind(std::string(e.what()) + ": ", 0), 0u);
    }
}

TEST(QuotedPath, EscapesAsMessagesShowThem) {
    const std::pair<std::string, std::string> cases[] = {
        {"/w/plant.json", R"("/w/plant.json")"},
        {"a\"b'c\\d", R"("a\"b\'c\\d")"},
        {std::string("t\tn\nr\r0", 7) + std::string(1, '\0'), R"("t\tn\nr\r0\0")"},
        {"bell\x07", R"("bell\u{7}")"},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"e\xCC\x81", R"("e\u{301}")"},
        {"no\xC2\xA0" "break", R"("no\u{a0}break")"},                       // a separator other than the blank
        {"\xE0\xB8\x81\xE0\xB8\xB1", "\"\xE0\xB8\x81\\u{e31}\""},           // a Thai vowel mark combines
        {"\xE0\xA4\x95\xE0\xA4\x82", "\"\xE0\xA4\x95\\u{902}\""},           // so does a Devanagari sign
        {"pua\xEE\x80\x80", R"("pua\u{e000}")"},                            // private use
        {"\xF0\x9F\x98\x80\xE4\xB8\xAD", "\"\xF0\x9F\x98\x80\xE4\xB8\xAD\""},  // printable beyond Latin stays
        {"bad\xFF\xC3", R"("bad\xFF\xC3")"},
    };
    // Structured bindings over the pairs; each raw text must quote to exactly its expected form.
    for (const auto& [raw, quoted] : cases) EXPECT_EQ(quoted_path(raw), quoted);
    // path_text replaces each invalid UTF-8 sequence with U+FFFD (EF BF BD). The truncated
    // two-byte "\xE2\x82" becomes one replacement, and the lone "\xFF" becomes another.
    EXPECT_EQ(path_text("ok\xE2\x82x\xFF"), "ok\xEF\xBF\xBDx\xEF\xBF\xBD");
}

// temporary_path swaps the extension for ".tmp", and after `taken` names were refused it inserts
// ".n" before it. A name equal to the target is skipped. Example: "plant.tmp" at 0 would be the
// target itself, so it gives "plant.1.tmp". "plant.1.tmp" has the stem "plant.1", so its first
// candidate is also itself and moves on to "plant.1.1.tmp".
TEST(WorkspaceServiceNames, TemporaryNamesComeInTurnAndAreNeverTheTarget) {
    struct Case {
        const char* target;
        unsigned taken;  // names tried before, which were taken
        const char* temp;
    };
    const Case cases[] = {
        {"plant.json", 0, "plant.tmp"}, {"plant", 0, "plant.tmp"}, {"a.b.json", 0, "a.b.tmp"},
        {"dir/.hidden", 0, "dir/.hidden.tmp"}, {"plant.json", 1, "plant.1.tmp"}, {"plant.json", 2, "plant.2.tmp"},
        {"plant.tmp", 0, "plant.1.tmp"}, {"plant.tmp", 1, "plant.2.tmp"}, {"plant.1.tmp", 0, "plant.1.1.tmp"},
    };
    // Each Case is copied into the bindings; a failure prints the target and count to identify the
    // row.
    for (auto [target, taken, temp] : cases)
        EXPECT_EQ(WorkspaceService::temporary_path(target, taken), fs::path(temp)) << target << " after " << taken;
}

// Sorted file names of one folder, links and dot-files included, so listings compare regardless of
// directory order.
std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A first save writes pretty JSON starting with the version and a created_at object taken from the
// fixed clock. It renames the temporary file away, makes no backup when no old file exists, and
// marks the target as current.
TEST_F(WorkspaceServiceTest, SaveWritesThePrettyFileThroughATemporaryFile) {
    auto target = dir / "plant.json";
    service.save_workspace_internal(small_workspace(), target, true, WriteTurn(target));

    auto text = read_file(target);
    // Starts-with check on the exact indentation and key order of the pretty file.
    EXPECT_EQ(text.rfind("{\n  \"version\": \"1.0\",\n  \"created_at\": {\n    \"secs_since_epoch\": 1709622489,", 0), 0u);
    EXPECT_EQ(text.back(), '}');
    // The rename consumed plant.tmp, so nothing is left at the temporary name.
    EXPECT_FALSE(fs::exists(dir / "plant.tmp"));
    EXPECT_TRUE(fs::is_empty(dir / "backups"));  // nothing to back up yet
    EXPECT_EQ(service.current_workspace(), target);
    EXPECT_EQ(service.load_workspace(target).name, "Plant");
}

// With the backup flag, the old bytes are copied to backups/<stem>_<clock time>.json before
// replacement, even when they are not valid JSON.
TEST_F(WorkspaceServiceTest, SaveOverAnExistingFileBacksItUpFirst) {
    auto target = dir / "plant.json";
    write_file(target, "old bytes");
    service.save_workspace_internal(small_workspace(), target, true, WriteTurn(target));
    EXPECT_EQ(read_file(dir / "backups" / "plant_20240305_070809.json"), "old bytes");

    // Without the flag (the fast save's way) no copy is made.
    fs::remove(dir / "backups" / "plant_20240305_070809.json");
    service.save_workspace_internal(small_workspace(), target, false, WriteTurn(target));
    EXPECT_TRUE(fs::is_empty(dir / "backups"));
}

// A second name of the old file shows whether it was rewritten in place
// (a crash there loses it) or replaced by a rename.
void expect_replaced_not_rewritten(const fs::path& target, const std::function<void()>& write) {
    // The link lives beside the target and is removed first, since an earlier call may have left
    // one.
    auto link = target.parent_path() / "old-link";
    fs::remove(link);
    // A hard link shares the old file's inode. If the write truncated and rewrote the target in
    // place, the link would show the new bytes; a rename leaves the link on the old inode with the
    // old bytes.
    fs::create_hard_link(target, link);
    auto before = read_file(target);
    write();
    EXPECT_EQ(read_file(link), before) << target;
    EXPECT_NE(read_file(target), before) << target;
}

// Here the target's own name ends in ".tmp", so the usual temporary name is the target. The save
// must use plant.1.tmp and still replace the file by rename.
TEST_F(WorkspaceServiceTest, SaveToATmpTargetDoesNotTruncateIt) {
    auto target = dir / "plant.tmp";
    write_file(target, "old");
    expect_replaced_not_rewritten(target,
                                  [&] { service.save_workspace_internal(small_workspace(), target, true, WriteTurn(target)); });
    EXPECT_EQ(service.load_workspace(target).name, "Plant");
    // Only the renamed target and the test's link remain at the top level; the backup made because
    // the flag is true lies inside backups.
    EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"backups", "old-link", "plant.tmp"}));
}

// What stands at a name, as far as a write could change it.
std::string what_stands_at(const fs::path& path) {
    // symlink_status reports a link itself rather than what it points to, so a replaced or
    // followed link shows up as a change.
    const auto status = fs::symlink_status(path);
    if (fs::is_symlink(status)) return "link to " + fs::read_symlink(path).string();
    if (fs::is_directory(status)) return "folder";
    if (fs::is_regular_file(status)) return "file: " + read_file(path);
    return "nothing";
}

// Whatever stands at a write's temporary names (a user's file, a link, a
// folder) is left as it is, and nothing written through it: the write goes
// on to the next free name, and leaves no file of its own behind.
TEST_F(WorkspaceServiceTest, WritesLeaveWhatStandsAtTheirTemporaryNames) {
    // The startup choice writes service.startup_file(), so that is the name whose temporary names
    // are occupied for it.
    const auto target = dir / "q.json", startup = service.startup_file();
    // Each row holds a label, the write to run and the file that write produces, whose temporary
    // names get occupied.
    const std::tuple<const char*, std::function<void()>, fs::path> writers[] = {
        {"save", [&] { service.save_workspace_internal(small_workspace(), target, true, WriteTurn(target)); }, target},
        {"fast save", [&] { service.save_workspace_fast(small_workspace(), target, WriteTurn(target)); }, target},
        {"export", [&] { service.export_workspace(small_workspace(), target, true, WriteTurn(target)); }, target},
        {"package", [&] { service.create_workspace_package(small_workspace(), target, true, WriteTurn(target)); },
         target},
        {"startup choice", [&] { service.set_startup_workspace("q.json", WriteTurn(startup)); }, startup},
    };
    // The victim lies outside the folder; a link to it at a temporary name would expose any write
    // that follows links.
    const auto victim = tmp.path() / "victim.txt";
    const std::pair<const char*, std::function<void(const fs::path&)>> occupants[] = {
        {"a user's file", [](const fs::path& p) { write_file(p, "notes"); }},
        {"a link to a file", [&](const fs::path& p) { fs::create_symlink(victim, p); }},
        {"a dangling link", [&](const fs::path& p) { fs::create_symlink(tmp.path() / "none", p); }},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
    };
    // Every writer meets every occupant, 5 × 4 = 20 rounds, each on a folder rebuilt from scratch.
    for (const auto& [writer, write, written] : writers) {
        for (const auto& [occupant, place] : occupants) {
            SCOPED_TRACE(std::string(writer) + " beside " + occupant);
            // Clearing the folder also drops the previous round's output and any startup file, so
            // each round starts empty.
            fs::remove_all(dir);
            fs::create_directories(dir / "backups");
            write_file(victim, "precious");
            // The first two candidate names are both occupied, so the write has to reach the third
            // candidate (taken 2).
            const auto usual = WorkspaceService::temporary_path(written);
            const auto next = WorkspaceService::temporary_path(written, 1);
            place(usual);
            write_file(next, "more notes");  // the next name is taken too
            // The occupant's state is recorded before the write and must match it after, to the
            // link target or file content.
            const auto stood = what_stands_at(usual);
            // Listing before the write; afterwards only the written file, and q.md for a package,
            // may have been added.
            auto expected = folder_entries(dir);

            write();
            EXPECT_EQ(what_stands_at(usual), stood);
            EXPECT_EQ(read_file(next), "more notes");
            EXPECT_EQ(read_file(victim), "precious");
            expected.push_back(written.filename().string());
            // A package also writes its markdown description next to the document, named after the
            // stem.
            if (std::string(writer) == "package") expected.push_back("q.md");
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(folder_entries(dir), expected);
        }
    }
}

// A folder littered with temporary names is searched only so far: the save
// then fails with the last name it tried and keeps the old file; once a name
// is free again, the save goes through.
TEST_F(WorkspaceServiceTest, AWriteGivesUpWhenTooManyTemporaryNamesAreTaken) {
    const auto target = dir / "plant.json";
    // Saves without a backup so the backups folder stays out of the comparison.
    auto save = [&] { service.save_workspace_internal(small_workspace("New"), target, false, WriteTurn(target)); };
    // The export writes the old document without making it current, giving the save something to
    // keep.
    service.export_workspace(small_workspace("Old"), target, false, WriteTurn(target));
    const auto old = read_file(target);
    // Occupies candidates 0 through 999, so every temporary name the search may try is taken.
    for (unsigned taken = 0; taken < 1000; ++taken) write_file(WorkspaceService::temporary_path(target, taken), "left");
    const auto entries = folder_entries(dir);

    // After candidate 999 the write stops and reports that last name. It leaves the target as it
    // was and adds no file.
    EXPECT_EQ(failure_of(save),
              "Failed to write workspace file: " + quoted_path(WorkspaceService::temporary_path(target, 999)));
    EXPECT_EQ(read_file(target), old);
    EXPECT_EQ(folder_entries(dir), entries);

    // Freeing one name in the middle is enough: the next save finds it and completes.
    fs::remove(WorkspaceService::temporary_path(target, 500));
    save();
    EXPECT_EQ(service.load_workspace(target).name, "New");
}

// Files of this process may grow to `bytes` while it lives: a write past
// that fails with EFBIG, as on a full disk (the signal that would end the
// process is ignored meanwhile).
class FileSizeLimit {
public:
    // Saves the current limits and ignores SIGXFSZ first. Without that, exceeding RLIMIT_FSIZE
    // would kill the test process; ignored, the write instead fails with EFBIG. Only the soft
    // limit is lowered, so the hard limit still allows the destructor to raise it back.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    // Restores the limit and then the old handler, so the limit covers exactly the object's scope.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_handler_);
    }

private:
    // Limits as they were before the constructor, restored by the destructor.
    rlimit old_{};
    // SIGXFSZ handler before the constructor replaced it with SIG_IGN.
    sighandler_t old_handler_{};
};

// A write that fails half-way answers its error and keeps the old file, and
// the half-written temporary file goes with it.
TEST_F(WorkspaceServiceTest, WritesThatFailHalfWayKeepTheOldFileAndLeaveNoTemporaryFile) {
    // 298 extra log entries push the serialized file past the 16 KiB limit set below, while the
    // small "Old" document stays under it.
    auto big = small_workspace("Big");
    for (std::uint64_t t = 2; t < 300; ++t) big.sessions[0].saved_logs.push_back(log_entry(t));
    const auto target = dir / "plant.json";
    // Saves and fast saves report the temporary file they failed to write. Exports and packages
    // report the system's text for EFBIG, per the table below.
    const auto write_failure = "Failed to write workspace file: \"" + (dir / "plant.tmp").string() + "\"";
    const auto too_large = std::system_category().message(EFBIG);
    const std::tuple<const char*, std::function<void()>, std::string> writers[] = {
        {"save", [&] { service.save_workspace_internal(big, target, true, WriteTurn(target)); }, write_failure},
        {"fast save", [&] { service.save_workspace_fast(big, target, WriteTurn(target)); }, write_failure},
        {"export", [&] { service.export_workspace(big, target, false, WriteTurn(target)); }, too_large},
        {"package", [&] { service.create_workspace_package(big, target, true, WriteTurn(target)); }, too_large},
    };
    for (const auto& [writer, write, message] : writers) {
        SCOPED_TRACE(writer);
        // Each round starts with an empty backups folder, so backups from earlier rounds do not
        // build up.
        fs::remove_all(dir / "backups");
        fs::create_directory(dir / "backups");
        // Export with the flag true rewrites the old document without making it current.
        service.export_workspace(small_workspace("Old"), target, true, WriteTurn(target));
        const auto old = read_file(target);
        {
            FileSizeLimit limit(16 * 1024);  // the old file fits, for its backup too; the new one does not
            // The limit object ends at the closing brace, so later reads and listings run with the
            // normal limit.
            EXPECT_EQ(failure_of(write), message);
        }
        EXPECT_EQ(read_file(target), old);
        // The half-written temporary file was removed, and no description file is left by the
        // package.
        EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"backups", "plant.json"}));
    }
    // None of the failed writes made the target current, and exports never do.
    EXPECT_EQ(service.current_workspace(), std::nullopt);
}

TEST_F(WorkspaceServiceTest, SaveFailuresKeepTheCurrentWorkspace) {
    auto save = [&](const Workspace& w, const fs::path& path) {
        return failure_of([&] { service.save_workspace_internal(w, path, true, WriteTurn(path)); });
    };
    auto invalid = small_workspace();
    // Default-constructed charts share the empty id, so validation fails.
    invalid.charts.resize(2);  // two charts with the same (empty) id
    // The duplicate chart id is reported per chart rather than among the general errors, so the
    // expected text after the colon is empty.
    EXPECT_EQ(save(invalid, dir / "x.json"), "Cannot save invalid workspace: ");
    invalid.name = "";
    EXPECT_EQ(save(invalid, dir / "x.json"), "Cannot save invalid workspace: Workspace name cannot be empty");
    // The temporary file is created first in a folder that does not exist, so the failure names
    // x.tmp, not x.json.
    EXPECT_EQ(save(small_workspace(), dir / "missing" / "x.json"),
              "Failed to write workspace file: \"" + (dir / "missing" / "x.tmp").string() + "\"");
    // No failed save changed the current workspace, and nothing appeared at x.json.
    EXPECT_EQ(service.current_workspace(), std::nullopt);
    EXPECT_FALSE(fs::exists(dir / "x.json"));
}

// Fast save reads the file's logs and merges them per session. A session in the file but not in
// the given workspace ("gone") is dropped. An empty given session ("b") keeps the file's entries,
// and a new one is saved as given. For "a", file {1, 2 stored} and given {2 given, 3, 4 first, 4
// second} give 1, 2 stored, 2 given, 3, 4 first, 4 second: at equal timestamps the file's entry
// comes first and the given order is kept.
TEST_F(WorkspaceServiceTest, FastSaveMergesTheStoredLogsBySession) {
    auto target = dir / "plant.json";
    auto stored = small_workspace();
    stored.sessions = {session("a", {log_entry(1), log_entry(2, "stored")}), session("b", {log_entry(7)}),
                       session("gone", {log_entry(9)})};
    service.save_workspace_internal(stored, target, false, WriteTurn(target));

    auto given = small_workspace();
    given.sessions = {session("a", {log_entry(2, "given"), log_entry(3), log_entry(4, "first"), log_entry(4, "second")}),
                      session("b"), session("new", {log_entry(5)})};
    service.save_workspace_fast(given, target, WriteTurn(target));

    auto saved = service.load_workspace(target);
    ASSERT_EQ(saved.sessions.size(), 3u);
    std::vector<std::pair<std::uint64_t, std::string>> a;
    for (const auto& e : saved.sessions[0].saved_logs) a.emplace_back(e.timestamp, e.direction);
    EXPECT_EQ(a, (std::vector<std::pair<std::uint64_t, std::string>>{
                     {1, "request"}, {2, "stored"}, {2, "given"}, {3, "request"}, {4, "first"}, {4, "second"}}));
    EXPECT_EQ(saved.sessions[1].saved_logs, stored.sessions[1].saved_logs);
    EXPECT_EQ(saved.sessions[2].session_id, "new");
    EXPECT_EQ(saved.sessions[2].saved_logs.size(), 1u);
    // A fast save makes no backup of the file it replaces.
    EXPECT_TRUE(fs::is_empty(dir / "backups"));
}

// Which entries of the workspace a fast save adds to those of the file: each
// entry as "timestamp direction bytes".
TEST_F(WorkspaceServiceTest, FastSaveDropsOnlyEntriesTheFileHolds) {
    // Builds one log entry from "timestamp direction bytes" text.
    auto entry = [](const std::string& text) {
        std::istringstream in(text);
        SavedModbusLogEntry e;
        in >> e.timestamp >> e.direction >> e.hex_string;
        return e;
    };
    using Texts = std::vector<std::string>;
    // The reverse of entry, so expected and saved logs compare as readable text.
    auto texts = [](const std::vector<SavedModbusLogEntry>& entries) {
        Texts out;
        for (const auto& e : entries) out.push_back(std::to_string(e.timestamp) + " " + e.direction + " " + e.hex_string);
        return out;
    };
    struct Case {
        const char* what;
        Texts file, given, saved;
    };
    // A given entry is dropped only when timestamp, direction and bytes all match an entry the
    // file holds, and each file entry cancels at most one given entry. So one stored "5 request
    // 01" against two given ones keeps two, not three, and not one.
    const Case cases[] = {
        {"the same entry", {"5 request 01"}, {"5 request 01", "6 request 02"}, {"5 request 01", "6 request 02"}},
        {"a reply in its request's millisecond", {"5 request 01"}, {"5 request 01", "5 response 81"},
         {"5 request 01", "5 response 81"}},
        {"other bytes at the same time", {"5 request 01"}, {"5 request 02"}, {"5 request 01", "5 request 02"}},
        {"a frame logged twice, once in the file", {"5 request 01"}, {"5 request 01", "5 request 01"},
         {"5 request 01", "5 request 01"}},
        {"a frame logged twice, both in the file", {"5 request 01", "5 request 01"}, {"5 request 01", "5 request 01"},
         {"5 request 01", "5 request 01"}},
    };
    const auto target = dir / "plant.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto stored = small_workspace();
        stored.sessions[0].saved_logs.clear();
        for (const auto& text : c.file) stored.sessions[0].saved_logs.push_back(entry(text));
        // Each case first writes its file contents with a plain save, so the fast save merges
        // against exactly c.file.
        service.save_workspace_internal(stored, target, false, WriteTurn(target));
        auto given = small_workspace();
        given.sessions[0].saved_logs.clear();
        for (const auto& text : c.given) given.sessions[0].saved_logs.push_back(entry(text));
        service.save_workspace_fast(given, target, WriteTurn(target));

        EXPECT_EQ(texts(service.load_workspace(target).sessions[0].saved_logs), c.saved);
    }

    // A traffic log of 20 requests, each answered in its own millisecond,
    // fast-saved while its third reply was on the way: all 40 entries stay.
    auto traffic = small_workspace();
    // Request and response share each millisecond t, so matching on timestamp alone would lose
    // replies.
    traffic.sessions[0].saved_logs.clear();
    for (std::uint64_t t = 1; t <= 20; ++t) {
        traffic.sessions[0].saved_logs.push_back(log_entry(t, "request"));
        traffic.sessions[0].saved_logs.push_back(log_entry(t, "response"));
    }
    auto early = traffic;
    // The first five entries are requests 1 to 3 and responses 1 and 2. They are in the file when
    // the full log of 40 is fast-saved.
    early.sessions[0].saved_logs.resize(5);
    service.save_workspace_internal(early, target, false, WriteTurn(target));
    service.save_workspace_fast(traffic, target, WriteTurn(target));
    // Each stored entry cancels its own copy, giving exactly the 40 entries, none lost and none
    // doubled.
    EXPECT_EQ(texts(service.load_workspace(target).sessions[0].saved_logs), texts(traffic.sessions[0].saved_logs));
}

// A file that does not parse gives nothing to merge. The fast save writes the given workspace as
// it is, prints nothing and makes no backup.
TEST_F(WorkspaceServiceTest, FastSaveReplacesADamagedFileSilently) {
    auto target = dir / "plant.json";
    write_file(target, "{ damaged");
    ::testing::internal::CaptureStderr();
    service.save_workspace_fast(small_workspace(), target, WriteTurn(target));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(service.load_workspace(target).name, "Plant");
    EXPECT_TRUE(fs::is_empty(dir / "backups"));
}

// Loading accepts both a bare workspace object and the versioned wrapper. A wrapper with another
// version still loads, with a warning on stderr.
TEST_F(WorkspaceServiceTest, LoadReadsBothFormsAndNamesItsFailures) {
    auto bare = json::dump_pretty(json::write(small_workspace("Old")));
    write_file(dir / "legacy.json", bare);
    write_file(dir / "v2.json", R"({"version":"2.0","created_at":[1,0],"modified_at":[1,0],"workspace":)" + bare + "}");
    write_file(dir / "garbage.json", R"({"version":"1.0"})");
    // "\xE9" alone is not valid UTF-8, so this file fails at reading rather than at parsing.
    write_file(dir / "latin1.json", "{\"name\":\"caf\xE9\"}");

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(service.load_workspace(dir / "legacy.json").name, "Old");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(service.load_workspace(dir / "v2.json").name, "Old");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Warning: Workspace file version 2.0 differs from current version 1.0\n");

    // Plain quoting is enough here because the test paths contain no characters that quoted_path
    // would escape.
    auto q = [](const fs::path& p) { return "\"" + p.string() + "\""; };
    EXPECT_EQ(failure_of([&] { service.load_workspace(dir / "none.json"); }), "Workspace file does not exist: " + q(dir / "none.json"));
    EXPECT_EQ(failure_of([&] { service.load_workspace(dir / "backups"); }), "Failed to read workspace file: " + q(dir / "backups"));
    EXPECT_EQ(failure_of([&] { service.load_workspace(dir / "latin1.json"); }), "Failed to read workspace file: " + q(dir / "latin1.json"));
    // The wrapper has a version but no workspace, so reading succeeds and parsing fails with a
    // message that names no path.
    EXPECT_EQ(failure_of([&] { service.load_workspace(dir / "garbage.json"); }), "Failed to parse workspace file");
}

// A FIFO and a link to a device must both be refused by a type check. Opening a FIFO for reading
// would block until some writer appears.
TEST_F(WorkspaceServiceTest, PathsThatAreNoRegularFileAreRefusedAtOnce) {
    const fs::path fifo = dir / "fifo.json", device = dir / "device.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/null", device);
    service.save_workspace_internal(small_workspace(), dir / "plain.json", false, WriteTurn(dir / "plain.json"));

    // A call still waiting after a while is let go by opening the FIFO's other
    // end, so a regression fails here instead of hanging.
    auto failure_soon = [&](const std::function<void()>& call) {
        // The call runs on another thread so the loop below can unblock it if it is stuck opening
        // the FIFO.
        auto done = std::async(std::launch::async, [&] { return failure_of(call); });
        while (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Opening the write end with O_NONBLOCK returns at once: it fails while no reader
            // waits, and otherwise releases a blocked open for reading.
            int end = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (end >= 0) ::close(end);
        }
        return done.get();
    };
    auto q = [](const fs::path& p) { return "\"" + p.string() + "\""; };
    for (const fs::path& path : {fifo, device}) {
        SCOPED_TRACE(path.string());
        const std::string refused = "Workspace path is not a regular file: " + q(path);
        EXPECT_EQ(failure_soon([&] { service.load_workspace(path); }), refused);
        EXPECT_EQ(failure_soon([&] { service.get_workspace_info(path); }), refused);
        EXPECT_EQ(failure_soon([&] { service.save_workspace_internal(small_workspace(), path, true, WriteTurn(path)); }), refused);
        EXPECT_EQ(failure_soon([&] { service.save_workspace_fast(small_workspace(), path, WriteTurn(path)); }), refused);
        // symlink_status checks the name itself: the FIFO is still a FIFO and the device link
        // still a link.
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(path)));  // never replaced
    }
    // The listing leaves them out and shows the rest.
    std::vector<WorkspaceInfo> listed;
    // Listing must skip both special files without blocking or failing, and show only plain.json.
    EXPECT_EQ(failure_soon([&] { listed = service.list_workspaces(); }), "<no failure>");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].file_path, (dir / "plain.json").string());

    // A file over 1 GiB is refused before it is read (a sparse file: nothing is on disk).
    const fs::path huge = dir / "huge.json";
    write_file(huge, "{");
    // One byte over 1 GiB. The size check rejects it from metadata before any read.
    fs::resize_file(huge, (std::uintmax_t{1} << 30) + 1);
    EXPECT_EQ(failure_of([&] { service.load_workspace(huge); }), "Workspace file is larger than 1 GiB: " + q(huge));
}

// Three connections share "dup", three sessions share "s" and two charts share "x". Findings are
// kept in maps keyed by id, with the duplicate finding listed first, and the general errors and
// warnings stay empty.
TEST_F(WorkspaceServiceTest, ValidationSortsItsFindings) {
    auto w = small_workspace();
    auto bad_first = testing::tcp_connection("dup", "A", "");  // fails its own rules
    w.connections = {bad_first, testing::tcp_connection("dup", "B"), testing::tcp_connection("dup", "C", "h", 0)};
    auto broken = session("s");
    broken.ip = "";
    broken.port = 0;
    broken.count = 0;
    // 9 ms is one below the 10 ms minimum; edge uses exactly 10 and adds no finding.
    broken.interval_ms = 9;
    auto edge = session("s");
    edge.interval_ms = 10;
    w.sessions = {broken, session("t"), edge};
    w.charts.resize(3);
    w.charts[0].id = "x";
    w.charts[1].id = "y";
    w.charts[2].id = "x";

    auto r = service.validate_workspace(w);
    EXPECT_FALSE(r.is_valid);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_TRUE(r.warnings.empty());
    using Lists = std::map<std::string, std::vector<std::string>>;
    EXPECT_EQ(r.connection_errors, (Lists{{"dup", {"Duplicate connection ID: dup", "TCP port must be greater than 0"}}}));
    EXPECT_EQ(r.job_errors, (Lists{{"s", {"Duplicate session ID: s"}}}));
    EXPECT_EQ(r.chart_errors, (Lists{{"x", {"Duplicate chart ID: x"}}}));

    // Alone, the broken session reports all four of its own faults, in this order.
    w.sessions = {broken};
    EXPECT_EQ(service.validate_workspace(w).job_errors.at("s"),
              (std::vector<std::string>{"Session IP address cannot be empty", "Session port must be greater than 0",
                                        "Session register count must be greater than 0", "Session interval must be at least 10ms"}));

    // A default workspace has an empty name, which is an error, and no connections, which is only
    // a warning.
    Workspace empty;
    auto e = service.validate_workspace(empty);
    EXPECT_FALSE(e.is_valid);
    EXPECT_EQ(e.errors, std::vector<std::string>{"Workspace name cannot be empty"});
    EXPECT_EQ(e.warnings, std::vector<std::string>{"Workspace has no connections defined"});
    // A single blank counts as a name; with warnings only, the workspace is valid.
    empty.name = " ";
    EXPECT_TRUE(service.validate_workspace(empty).is_valid);
}

// The backup name keeps the stem, takes the clock's UTC time and always ends in ".json", even for
// "plant.cfg". The record carries both paths, the size of the copied file and the reason.
TEST_F(WorkspaceServiceTest, BackupsAreNamedByStemAndUtcTime) {
    write_file(dir / "plant.cfg", "");
    auto backup = service.create_backup(dir / "plant.cfg", BackupReason::Scheduled);
    EXPECT_EQ(backup.backup_path, (dir / "backups" / "plant_20240305_070809.json").string());
    EXPECT_EQ(backup.original_path, (dir / "plant.cfg").string());
    EXPECT_EQ(backup.file_size, 0u);
    EXPECT_EQ(json::dump_compact(json::write(backup.reason)), "\"Scheduled\"");
    EXPECT_EQ(backup_reason_from_text("Scheduled"), BackupReason::ManualSave);
    EXPECT_EQ(backup_reason_from_text("before_load"), BackupReason::BeforeLoad);

    // A missing source is refused, quoted, before any copy is tried.
    EXPECT_EQ(failure_of([&] { service.create_backup(dir / "none.json", BackupReason::ManualSave); }),
              "Cannot backup non-existent file: \"" + (dir / "none.json").string() + "\"");
    // Copying a folder fails, and the message quotes both the source and the intended backup name.
    EXPECT_EQ(failure_of([&] { service.create_backup(dir / "backups", BackupReason::ManualSave); }),
              "Failed to create backup: \"" + (dir / "backups").string() + "\" -> \"" +
                  (dir / "backups" / "backups_20240305_070809.json").string() + "\"");

    // A backups folder removed while the program runs is made again by the next save.
    fs::remove_all(dir / "backups");
    write_file(dir / "plant.json", "old");
    service.save_workspace_internal(small_workspace(), dir / "plant.json", true, WriteTurn(dir / "plant.json"));
    EXPECT_EQ(read_file(dir / "backups" / "plant_20240305_070809.json"), "old");
}

// The clock never moves, so all four saves fall in one second. Each later backup takes _1, _2, _3
// instead of overwriting. Save v4 is the target itself, so backups hold version 0 and v1 to v3,
// four files.
TEST_F(WorkspaceServiceTest, BackupsNeverReplaceOneAnother) {
    // Four saves of one file within one second keep every earlier version.
    auto target = dir / "q.json";
    write_file(target, "version 0");
    for (const char* name : {"v1", "v2", "v3", "v4"})
        service.save_workspace_internal(small_workspace(name), target, true, WriteTurn(target));
    auto backups = dir / "backups";
    EXPECT_EQ(read_file(backups / "q_20240305_070809.json"), "version 0");
    const std::pair<const char*, const char*> versions[] = {
        {"q_20240305_070809_1.json", "v1"}, {"q_20240305_070809_2.json", "v2"}, {"q_20240305_070809_3.json", "v3"}};
    for (auto [file, name] : versions) EXPECT_EQ(service.load_workspace(backups / file).name, name) << file;
    EXPECT_EQ(std::distance(fs::directory_iterator(backups), fs::directory_iterator()), 4);

    // Files of one name in two folders, in the same second: each has its copy, and the record names it.
    for (const char* folder : {"A", "B"}) {
        fs::create_directory(dir / folder);
        write_file(dir / folder / "same.json", folder);
    }
    auto a = service.create_backup(dir / "A" / "same.json", BackupReason::ManualSave);
    auto b = service.create_backup(dir / "B" / "same.json", BackupReason::ManualSave);
    EXPECT_EQ(a.backup_path, (backups / "same_20240305_070809.json").string());
    EXPECT_EQ(b.backup_path, (backups / "same_20240305_070809_1.json").string());
    EXPECT_EQ(read_file(a.backup_path), "A");
    EXPECT_EQ(read_file(b.backup_path), "B");

    // A link at a free name is a taken name: the copy goes past it, not through it.
    fs::create_symlink(tmp.path() / "elsewhere", backups / "link_20240305_070809.json");
    write_file(dir / "link.json", "x");
    EXPECT_EQ(service.create_backup(dir / "link.json", BackupReason::ManualSave).backup_path,
              (backups / "link_20240305_070809_1.json").string());
    EXPECT_FALSE(fs::exists(tmp.path() / "elsewhere"));
}

// Only files ending in lowercase ".json" with a non-empty stem are listed. Upper-case extensions,
// ".json" alone, ".tmp" files, files that do not parse as workspaces and the startup file are left
// out. The three left are sorted by modification time, newest first.
TEST_F(WorkspaceServiceTest, ListingShowsWorkspaceFilesNewestFirst) {
    EXPECT_TRUE(service.list_workspaces().empty());
    service.save_workspace_internal(small_workspace("A"), dir / "a.json", false, WriteTurn(dir / "a.json"));
    service.save_workspace_internal(small_workspace("B"), dir / "b.json", false, WriteTurn(dir / "b.json"));
    write_file(dir / "legacy.json", json::dump_pretty(json::write(small_workspace("L"))));
    // Copies of a valid workspace, so only their names can exclude them.
    for (const char* skipped : {"notes.JSON", ".json", "plant.tmp"}) fs::copy_file(dir / "a.json", dir / skipped);
    write_file(dir / "broken.json", "[]");
    service.set_startup_workspace("a.json", WriteTurn(service.startup_file()));

    // Explicit modification times make the order certain, since real writes within one test may
    // share a timestamp.
    auto base = fs::file_time_type::clock::now();
    fs::last_write_time(dir / "a.json", base - std::chrono::hours(2));
    fs::last_write_time(dir / "b.json", base - std::chrono::hours(1));
    fs::last_write_time(dir / "legacy.json", base - std::chrono::hours(3));

    auto infos = service.list_workspaces();
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[0].name, "B");
    EXPECT_EQ(infos[1].name, "A");
    EXPECT_EQ(infos[2].name, "L");
    // A bare workspace without the wrapper lists with the version "legacy".
    EXPECT_EQ(infos[2].version, "legacy");
    EXPECT_EQ(infos[0].version, "1.0");
    EXPECT_EQ(infos[0].file_path, (dir / "b.json").string());
    EXPECT_EQ(infos[0].file_size, fs::file_size(dir / "b.json"));
    EXPECT_EQ(infos[0].connection_count, 1u);
    EXPECT_EQ(infos[0].job_count, 1u);
    EXPECT_EQ(infos[0].chart_count, 0u);

    auto q = [](const fs::path& p) { return "\"" + p.string() + "\""; };
    // get_workspace_info reads metadata first, and its parse failure names the path, unlike
    // load_workspace.
    EXPECT_EQ(failure_of([&] { service.get_workspace_info(dir / "none.json"); }), "Failed to get file metadata: " + q(dir / "none.json"));
    EXPECT_EQ(failure_of([&] { service.get_workspace_info(dir / "backups"); }), "Failed to read workspace file: " + q(dir / "backups"));
    EXPECT_EQ(failure_of([&] { service.get_workspace_info(dir / "broken.json"); }), "Failed to parse workspace file: " + q(dir / "broken.json"));
}

// Without a startup file the choice is empty, and asking does not create the file.
TEST_F(WorkspaceServiceTest, StartupFileTextAndItsLifecycle) {
    auto file = dir / "startup_config.json";
    EXPECT_EQ(service.get_startup_workspace(), std::nullopt);
    EXPECT_FALSE(fs::exists(file));

    // Writing "no choice" first gives a file to hard-link, so the next write can be shown to
    // replace rather than rewrite it.
    service.set_startup_workspace(std::nullopt, WriteTurn(file));
    expect_replaced_not_rewritten(file, [&] { service.set_startup_workspace("plant.json", WriteTurn(file)); });
    // Exact pretty text: a chosen path sets auto_load_on_startup to true.
    EXPECT_EQ(read_file(file), "{\n  \"startup_workspace_path\": \"plant.json\",\n  \"auto_load_on_startup\": true\n}");
    EXPECT_FALSE(fs::exists(dir / "startup_config.tmp"));
    EXPECT_EQ(service.get_startup_workspace(), "plant.json");

    // A choice that failed to load is forgotten only while it is still the choice.
    service.forget_startup_workspace("other.json", WriteTurn(file));
    EXPECT_EQ(service.get_startup_workspace(), "plant.json");
    service.forget_startup_workspace("plant.json", WriteTurn(file));
    // Forgetting the current choice writes null and turns auto-load off.
    EXPECT_EQ(read_file(file), "{\n  \"startup_workspace_path\": null,\n  \"auto_load_on_startup\": false\n}");

    // Valid JSON that is not an object reads as no choice rather than an error.
    std::string hand_written = R"(["plant.json", false])";
    write_file(file, hand_written);
    EXPECT_EQ(service.get_startup_workspace(), std::nullopt);

    write_file(file, "{");
    // Broken JSON surfaces the parser's own message, and reading never repairs the file.
    EXPECT_EQ(failure_of([&] { service.get_startup_workspace(); }), "EOF while parsing an object at line 1 column 1");
    EXPECT_EQ(read_file(file), "{");
}

TEST_F(WorkspaceServiceTest, AStartupPathWithANulIsNeitherKeptNorLoaded) {
    // The system would read the path only up to the NUL: a.json, a real workspace.
    const std::string cut = (dir / "a.json").string() + std::string(1, '\0') + ".x";
    // The refusal quotes the full path, with the NUL shown as \0 and the text after it kept.
    const std::string refusal = "Path must not contain a NUL character: \"" + (dir / "a.json").string() + "\\0.x\"";
    try {
        service.set_startup_workspace(cut, WriteTurn(service.startup_file()));
        ADD_FAILURE() << "kept";
    } catch (const PathTextError& e) {
        EXPECT_EQ(e.what(), refusal);
    }
    // The refused choice left no startup file behind.
    EXPECT_FALSE(fs::exists(service.startup_file()));

    // A hand-edited setting is not loaded, and reported as any that does not load.
    service.save_workspace_internal(small_workspace(), dir / "a.json", false, WriteTurn(dir / "a.json"));
    ::testing::internal::CaptureStderr();
    // The static loader answers nothing and prints the same refusal text after its prefix.
    EXPECT_EQ(WorkspaceService::load_chosen_workspace(cut), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to load startup workspace: " + refusal + "\n");
}

// Two readers (even t) and two writers (odd t) each run 100 calls. The writers' texts of 250 and
// 350 letters are long enough that an unlocked reader could see a partial file.
TEST_F(WorkspaceServiceTest, ConcurrentStartupWritesNeverLeaveAHalfFile) {
    // Both run under the service's read side; the file's own lock keeps writers apart.
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    const auto file = service.startup_file();
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                try {
                    // Each writer uses its own length and letter, so two texts mixed in one file
                    // would not parse.
                    if (t % 2) service.set_startup_workspace(std::string(200 + t * 50, 'a' + t), WriteTurn(file));
                    else service.get_startup_workspace();
                } catch (const WorkspaceError&) {
                    ++failures;
                }
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
}

// Runs `write(w, service)` in `programs` processes of their own, each with
// its own service on `dir`, forked before any thread starts; calls `meanwhile`
// until all have ended. Answers each one's exit status (1 when a write
// failed: it stops there) and the texts of those failures.
std::pair<std::vector<int>, std::string> run_programs(int programs, const fs::path& dir,
                                                      const std::function<void(int, WorkspaceService&)>& write,
                                                      const std::function<void()>& meanwhile) {
    // One pipe shared by all children carries the texts of their failures back to the parent.
    int messages[2];
    if (::pipe(messages) != 0) return {{}, "no pipe"};
    std::vector<pid_t> pids;
    for (int w = 0; w < programs; ++w) {
        const pid_t pid = ::fork();
        // The child closes the read end and writes what() into the pipe. _exit skips atexit
        // handlers and static destructors copied from the test process.
        if (pid == 0) {
            ::close(messages[0]);
            int failures = 0;
            try {
                // Each child builds its own service, so nothing in memory is shared; the folder is
                // shared.
                WorkspaceService service(dir);
                write(w, service);
            } catch (const std::exception& e) {
                (void)!::write(messages[1], e.what(), std::strlen(e.what()));
                failures = 1;
            }
            ::_exit(failures);
        }
        pids.push_back(pid);
    }
    ::close(messages[1]);
    std::vector<int> statuses(pids.size(), -1);
    // Polling with WNOHANG lets meanwhile run between checks until every child is collected.
    for (std::size_t running = pids.size(); running > 0;) {
        meanwhile();
        for (std::size_t i = 0; i < pids.size(); ++i) {
            int status = 0;
            if (pids[i] > 0 && ::waitpid(pids[i], &status, WNOHANG) == pids[i]) {
                // A child ended by a signal rather than by exit is recorded as -1.
                statuses[i] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                // Zero marks a child already collected, so it is not waited for again.
                pids[i] = 0;
                --running;
            }
        }
    }
    std::string failures;
    char buffer[512];
    // Reads all failure texts after every child has ended, appending each chunk until end of file.
    for (ssize_t n; (n = ::read(messages[0], buffer, sizeof buffer)) > 0;) failures.append(buffer, static_cast<std::size_t>(n));
    ::close(messages[0]);
    return {statuses, failures};
}

// Two programs sharing a folder write one file at once (saves, fast saves,
// exports, packages): every write answers ok, and a reader only ever finds
// one whole document there.
TEST(WorkspaceWritesAcrossPrograms, EveryWriteSucceedsAndTheFileIsAlwaysWhole) {
    TempDir tmp;
    const auto dir = tmp.path() / "workspaces";
    const auto target = dir / "shared.json";
    auto big = small_workspace("Shared");
    // 2,998 extra entries make each write long enough that the two programs' writes overlap.
    for (std::uint64_t t = 2; t < 3000; ++t) big.sessions[0].saved_logs.push_back(log_entry(t));
    // The file exists whole before the programs start, so every read has a document to find.
    WorkspaceService(dir).save_workspace_internal(big, target, false, WriteTurn(target));

    int reads = 0, broken = 0;
    auto [statuses, failures] = run_programs(
        2, dir,
        [&](int w, WorkspaceService& service) {
            std::optional<WorkspaceError> first;  // the writes go on, for the reader to see them all
            for (int i = 0; i < 30; ++i) try {
                    // Adding w shifts the cycle, so the two programs run different kinds of write
                    // at the same time.
                    switch ((i + w) % 4) {
                        case 0: service.save_workspace_internal(big, target, false, WriteTurn(target)); break;
                        case 1: service.save_workspace_fast(big, target, WriteTurn(target)); break;
                        case 2: service.export_workspace(big, target, true, WriteTurn(target)); break;
                        default: service.create_workspace_package(big, target, true, WriteTurn(target)); break;
                    }
                } catch (const WorkspaceError& e) {
                    // Only the first error is kept and thrown at the end, giving the child exit
                    // status 1 and its text.
                    if (!first) first = e;
                }
            if (first) throw *first;
        },
        [&] {
            try {
                // The parent loads between child checks; any failure counts as a broken read.
                WorkspaceService::load_workspace(target);
            } catch (const WorkspaceError&) {
                ++broken;
            }
            ++reads;
        });
    EXPECT_EQ(statuses, (std::vector<int>{0, 0})) << failures;
    EXPECT_EQ(broken, 0) << "of " << reads << " reads";
    EXPECT_EQ(WorkspaceService::load_workspace(target).sessions[0].saved_logs.size(), big.sessions[0].saved_logs.size());
    // The package's description shared.md is the only extra file; every temporary name is gone.
    EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"backups", "shared.json", "shared.md"}));
}

// Two programs fast-save one file, each adding entries of its own: the file
// read for the merge is the one replaced, so neither loses the other's.
TEST(WorkspaceWritesAcrossPrograms, FastSavesKeepEachOthersEntries) {
    TempDir tmp;
    const auto dir = tmp.path() / "workspaces";
    const auto target = dir / "shared.json";
    auto base = small_workspace("Shared");
    // 1,998 extra entries, so each fast save takes long enough to overlap the other program's.
    for (std::uint64_t t = 2; t < 2000; ++t) base.sessions[0].saved_logs.push_back(log_entry(t));
    WorkspaceService(dir).save_workspace_internal(base, target, false, WriteTurn(target));

    constexpr int kSaves = 30;
    auto [statuses, failures] = run_programs(
        2, dir,
        [&](int w, WorkspaceService& service) {
            auto own = base;
            for (int i = 0; i < kSaves; ++i) {
                // Timestamps 100000+w*1000+i differ between programs and from the base, so no
                // entry cancels another in the merge.
                own.sessions[0].saved_logs.push_back(log_entry(100000 + w * 1000 + i));
                service.save_workspace_fast(own, target, WriteTurn(target));
            }
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    EXPECT_EQ(statuses, (std::vector<int>{0, 0})) << failures;
    // Each program's 30 entries survive, so the final count is the base plus 2 × 30.
    EXPECT_EQ(WorkspaceService::load_workspace(target).sessions[0].saved_logs.size(),
              base.sessions[0].saved_logs.size() + 2 * kSaves);
}

// The sample of the package description, with every kind of row.
TEST(WorkspacePackage, MarkdownDescribesConnectionsSessionsAndCharts) {
    // An RTU connection is described by device and baud instead of host:port. The name's asterisks
    // appear unescaped inside the bold marks. A chart with no series still gets a row.
    auto w = small_workspace();
    auto rtu = testing::tcp_connection("c2", "Meter *1*", "/dev/ttyUSB0");
    rtu.protocol = ModbusProtocol::Rtu;
    w.connections.push_back(rtu);
    w.charts.resize(2);
    w.charts[0].name = "Temps";
    w.charts[0].series.resize(1);
    w.charts[1].name = "Empty";
    EXPECT_EQ(WorkspaceService::markdown_description(w),
              "# Plant Workspace\n\n"
              "This workspace was exported from Drellis.\n\n"
              "## Connections\n\n"
              "- **PLC**: 127.0.0.1:502 (TCP/IP)\n"
              "- **Meter *1***: /dev/ttyUSB0 @ 9600 baud (RTU)\n"
              "\n## Monitoring Sessions\n\n"
              "- **Session s1**: 192.168.1.10:502 Device 1 - 10 registers from address 100 (1000ms interval)\n"
              "\n## Charts\n\n"
              "- **Temps**: 1 data series\n"
              "- **Empty**: 0 data series\n"
              "\n## Import Instructions\n\n"
              "1. Open Drellis\n2. Go to Workspace > Open Workspace\n3. Select this workspace file\n"
              "4. Review and adjust connection settings as needed\n5. Start polling jobs as required\n");

    // With no entries, the sessions section prints its placeholder line while connections and
    // charts stay empty under their headings.
    Workspace empty;
    empty.name = "E";
    EXPECT_EQ(WorkspaceService::markdown_description(empty),
              "# E Workspace\n\nThis workspace was exported from Drellis.\n\n## Connections\n\n"
              "\n## Monitoring Sessions\n\nNo monitoring sessions configured.\n\n## Charts\n\n"
              "\n## Import Instructions\n\n1. Open Drellis\n2. Go to Workspace > Open Workspace\n"
              "3. Select this workspace file\n4. Review and adjust connection settings as needed\n"
              "5. Start polling jobs as required\n");
}

// With the flag false, export appends " (exported)" to each connection name, once more on every
// export. The flag true keeps the names. Export never makes the target current.
TEST_F(WorkspaceServiceTest, ExportMarksNamesAndReplacesTheTargetWhole) {
    auto target = dir / "out.json";
    write_file(target, "old");
    expect_replaced_not_rewritten(target, [&] { service.export_workspace(small_workspace(), target, false, WriteTurn(target)); });
    auto exported = service.load_workspace(target);
    EXPECT_EQ(exported.connections[0].name, "PLC (exported)");
    EXPECT_FALSE(fs::exists(dir / "out.tmp"));

    service.export_workspace(exported, target, false, WriteTurn(target));
    EXPECT_EQ(service.load_workspace(target).connections[0].name, "PLC (exported) (exported)");
    service.export_workspace(small_workspace(), target, true, WriteTurn(target));
    EXPECT_EQ(service.load_workspace(target).connections[0].name, "PLC");
    EXPECT_EQ(service.current_workspace(), std::nullopt);
    const auto nowhere = dir / "missing" / "x.json";
    // A missing parent folder makes the export fail.
    EXPECT_NE(failure_of([&] { service.export_workspace(small_workspace(), nowhere, true, WriteTurn(nowhere)); }), "<no failure>");
}

// Both files stay whatever the package is named: neither write goes through
// a temporary file at the other's name.
TEST_F(WorkspaceServiceTest, PackageWritesDocumentAndDescription) {
    // Each package name and its description's name: the extension is replaced by ".md". "x.md.tmp"
    // has the stem "x.md", hence "x.md.md". Neither file's temporary name may fall on the other
    // file.
    const std::pair<const char*, const char*> packages[] = {
        {"plant", "plant.md"}, {"plant.json", "plant.md"}, {"pkg.tmp", "pkg.md"}, {"x.md.tmp", "x.md.md"},
    };
    for (auto [package, description] : packages) {
        SCOPED_TRACE(package);
        fs::remove_all(dir);
        fs::create_directories(dir / "backups");
        service.create_workspace_package(small_workspace(), dir / package, true, WriteTurn(dir / package));
        std::vector<std::string> expected{"backups", package, description};
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(folder_entries(dir), expected);
        // The package document loads with the connection names marked as exported.
        EXPECT_EQ(service.load_workspace(dir / package).connections[0].name, "PLC (exported)");
        EXPECT_EQ(read_file(dir / description), WorkspaceService::markdown_description(small_workspace()));
    }

    // A ".md" package path would have its document replaced by the description: refused, nothing written.
    EXPECT_EQ(failure_of([&] { service.create_workspace_package(small_workspace(), dir / "p.md", true, WriteTurn(dir / "p.md")); }),
              "Package path must not have the extension md: \"" + (dir / "p.md").string() + "\"");
    EXPECT_FALSE(fs::exists(dir / "p.md"));
    // Without the description flag, a ".md" path writes only the document and is accepted.
    service.create_workspace_package(small_workspace(), dir / "q.md", false, WriteTurn(dir / "q.md"));
    EXPECT_EQ(service.load_workspace(dir / "q.md").name, "Plant");
}

// A link at a written name (to a file, or to none yet) is replaced by the
// new file; the file it points to is never written.
TEST_F(WorkspaceServiceTest, LinksAtTheWrittenNamesAreReplacedNotWrittenThrough) {
    // Each writer meets a link at the name it writes, to an existing victim or to none.
    const auto victim = tmp.path() / "victim.txt", x = dir / "x.json";
    const std::tuple<const char*, std::function<void()>, fs::path> writers[] = {
        {"export", [&] { service.export_workspace(small_workspace(), x, false, WriteTurn(x)); }, x},
        {"package document", [&] { service.create_workspace_package(small_workspace(), x, false, WriteTurn(x)); }, x},
        {"package description", [&] { service.create_workspace_package(small_workspace(), x, true, WriteTurn(x)); }, dir / "x.md"},
    };
    for (const auto& [writer, write, name] : writers) {
        for (bool dangling : {false, true}) {
            SCOPED_TRACE(std::string(writer) + (dangling ? ", dangling link" : ", link to a file"));
            fs::remove(victim);
            if (!dangling) write_file(victim, "precious");
            fs::remove(dir / "x.json");
            fs::remove(dir / "x.md");
            // The link stands at the very name written: x.json for the document, x.md for the
            // description.
            fs::create_symlink(victim, name);

            write();
            // A dangling link's target must still not exist, so nothing was created through it.
            EXPECT_EQ(fs::exists(victim), !dangling);
            if (!dangling) {
                EXPECT_EQ(read_file(victim), "precious");
            }
            // The name now holds a regular file of its own, and no temporary file is left.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name)));
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "x.tmp")));
        }
    }
    EXPECT_EQ(read_file(dir / "x.md"), WorkspaceService::markdown_description(small_workspace()));

    // A folder at the description's name: the package fails and leaves its document, nothing else.
    fs::remove(dir / "x.json");
    fs::remove(dir / "x.md");
    fs::create_directories(dir / "x.md" / "inside");
    // The package fails on the folder but keeps its already renamed document, and leaves the
    // folder and its contents in place.
    EXPECT_NE(failure_of([&] { service.create_workspace_package(small_workspace(), x, true, WriteTurn(x)); }), "<no failure>");
    EXPECT_EQ(service.load_workspace(dir / "x.json").connections[0].name, "PLC (exported)");
    EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"backups", "x.json", "x.md"}));
}

// Each event as "name payload".
std::vector<std::string> event_lines(const FakeAppHandle& app) {
    std::vector<std::string> lines;
    for (const auto& e : app.events()) lines.push_back(e.name + " " + e.payload.dump());
    return lines;
}

// Auto-save is due 300 seconds after the last save of the current workspace. With no current
// workspace, auto_save_if_needed writes nothing and answers false.
TEST_F(WorkspaceServiceTest, AutoSaveIsDueAfterASaveAndTheInterval) {
    auto target = dir / "plant.json";
    EXPECT_FALSE(service.auto_save_if_needed(small_workspace(), target, WriteTurn(target)));  // no current workspace
    service.save_workspace_internal(small_workspace(), target, false, WriteTurn(target));
    clock.advance(std::chrono::seconds(299));
    EXPECT_FALSE(service.auto_save_due());
    clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(service.auto_save_due());

    auto invalid = small_workspace("");
    // An invalid workspace throws and writes nothing, so the save stays due.
    EXPECT_EQ(failure_of([&] { service.auto_save_if_needed(invalid, target, WriteTurn(target)); }),
              "Cannot save invalid workspace: Workspace name cannot be empty");
    EXPECT_TRUE(service.auto_save_due());

    auto changed = small_workspace("Changed");
    // A due auto-save writes the given workspace and restarts the interval, so the next call
    // answers false.
    EXPECT_TRUE(service.auto_save_if_needed(changed, target, WriteTurn(target)));
    EXPECT_EQ(service.load_workspace(target).name, "Changed");
    EXPECT_FALSE(service.auto_save_if_needed(changed, target, WriteTurn(target)));

    clock.advance(std::chrono::seconds(300));
    // Disabling makes it never due; enabling again makes it due at once, since the elapsed time
    // still counts.
    service.set_auto_save_enabled(false);
    EXPECT_FALSE(service.auto_save_due());
    service.set_auto_save_enabled(true);
    EXPECT_TRUE(service.auto_save_due());
}

// The current file is that of the change asked for last, whichever ends
// last: a save that got its turn late, or a load that read long, leaves it to
// a change asked for after it. An auto-save is no change of it, and writes
// only into the file it was asked for.
TEST_F(WorkspaceServiceTest, TheCurrentFileIsThatOfTheChangeAskedForLast) {
    // The two files are in different folders, so both WriteTurns can be held at once.
    const auto early = dir / "a" / "early.json", late = dir / "b" / "late.json";
    fs::create_directories(early.parent_path());
    fs::create_directories(late.parent_path());  // another folder: both turns at once
    {
        // The turn for early is asked first. The save to late completes first, and the later fast
        // save to early, asked earlier, does not take over as current.
        WriteTurn asked_first(early), asked_then(late);
        service.save_workspace_internal(small_workspace(), late, false, asked_then);
        service.save_workspace_fast(small_workspace(), early, asked_first);
    }
    EXPECT_EQ(service.current_workspace(), late);

    // The load's change is asked before the save, so applying it afterwards leaves the save's file
    // current.
    const auto load = CurrentFileChange::asked_now();
    service.save_workspace_internal(small_workspace(), early, false, WriteTurn(early));
    service.set_current_workspace(dir / "loaded.json", load);
    EXPECT_EQ(service.current_workspace(), early);

    // The open is asked before the auto-save. The auto-save changes no current file, so the open's
    // empty choice still applies.
    const auto open = CurrentFileChange::asked_now();
    clock.advance(std::chrono::seconds(300));
    EXPECT_TRUE(service.auto_save_if_needed(small_workspace("Auto"), early, WriteTurn(early)));
    service.set_current_workspace(std::nullopt, open);
    EXPECT_EQ(service.current_workspace(), std::nullopt);

    // An auto-save holds the document of the file current when it was asked for (early): once
    // another file of that folder is current, it writes nothing.
    const auto other = early.parent_path() / "other.json";
    // other becomes current. The auto-save for early then answers false and writes nothing, and
    // other keeps its content.
    service.save_workspace_internal(small_workspace("Other"), other, false, WriteTurn(other));
    clock.advance(std::chrono::seconds(300));
    EXPECT_FALSE(service.auto_save_if_needed(small_workspace("Auto"), early, WriteTurn(early)));
    EXPECT_EQ(service.load_workspace(other).name, "Other");
}

// A tick emits "auto-save-requested" with a null payload only while a save is due, and prints emit
// failures to stderr.
TEST(AutoSaveTimer, TicksEmitOnlyWhenDue) {
    TempDir tmp;
    FixedClock clock;
    // The service behind a reader-writer lock, the form that auto_save_tick and AutoSaveTimer
    // take.
    auto service = std::make_shared<RwLocked<WorkspaceService>>(tmp.path() / "workspaces", clock.clock());
    FakeAppHandle app;
    auto_save_tick(app, *service);
    EXPECT_TRUE(app.events().empty());

    const auto w = tmp.path() / "w.json";
    service->write([&](WorkspaceService& s) { s.save_workspace_internal(small_workspace(), w, false, WriteTurn(w)); });
    clock.advance(std::chrono::seconds(300));
    auto_save_tick(app, *service);
    auto_save_tick(app, *service);  // nothing moves last_auto_save: every tick asks again
    EXPECT_EQ(event_lines(app), (std::vector<std::string>{"auto-save-requested null", "auto-save-requested null"}));

    // From here every emit fails with this text, which the tick must report rather than throw.
    app.fail_emits("window gone");
    ::testing::internal::CaptureStderr();
    auto_save_tick(app, *service);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to emit auto-save event: window gone\n");
}

}  // namespace
}  // namespace pellorin

namespace pellorin {
namespace {

// The timer ticks once as soon as it starts, on its own thread, and its destructor stops it
// without waiting for the period.
TEST(AutoSaveTimer, FirstTickComesAtOnceOnItsOwnThread) {
    TempDir tmp;
    FixedClock clock;
    auto service = std::make_shared<RwLocked<WorkspaceService>>(tmp.path() / "workspaces", clock.clock());
    const auto w = tmp.path() / "w.json";
    service->write([&](WorkspaceService& s) { s.save_workspace_internal(small_workspace(), w, false, WriteTurn(w)); });
    clock.advance(std::chrono::seconds(300));
    auto app = std::make_shared<FakeAppHandle>();
    {
        AutoSaveTimer timer(app, service);  // 60 s period: only the immediate tick can arrive here
        // Blocks until the background thread has emitted its first event.
        app->wait_for("auto-save-requested");
        EXPECT_EQ(event_lines(*app), std::vector<std::string>{"auto-save-requested null"});
    }  // stops without waiting out the period
}

}  // namespace
}  // namespace pellorin
