// Where a save dialog's answer puts the file, what the user must still be
// asked before a file there goes, and how an export replaces it.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "shell/host/save_path.hpp"
#include "support/failing_calls.hpp"
#include "support/log_files.hpp"

using namespace pellorin::host;
using pellorin::app::Json;
using pellorin::testing::read_file;
namespace fs = std::filesystem;

namespace {

const Json kPng = Json::parse(R"([{"name":"PNG files","extensions":["png"]}])");
const Json kCsv = Json::parse(R"([{"name":"CSV files","extensions":["csv"]}])");
const Json kWorkspace = Json::parse(R"([{"name":"Workspace Files","extensions":["json"]}])");
const Json kJpeg = Json::parse(R"([{"name":"JPEG files","extensions":["jpg","jpeg"]},{"name":"PNG","extensions":["png"]}])");

struct TargetCase {
    const char* what;
    std::string chosen;
    Json filters;
    std::map<std::string, PathKind> present;  // what the folder holds
    SaveTarget expected;
};

// The save dialog asks nothing itself: the one question is about the file
// that will be written, whatever name the user typed. That file always ends
// in the filter's extension, so the Open dialog and the workspace list show it.
TEST(SaveTarget, AsksAboutTheFileThatWillBeWrittenOnly) {
    const auto file = PathKind::Other;
    const TargetCase cases[] = {
        {"typed without extension, the completed name is taken", "/d/smoke-chart", kPng,
         {{"/d/smoke-chart.png", file}}, {"/d/smoke-chart.png", true}},
        {"the same for the CSV export", "/d/smoke-data", kCsv, {{"/d/smoke-data.csv", file}}, {"/d/smoke-data.csv", true}},
        {"the completed name is free", "/d/smoke-chart", kPng, {}, {"/d/smoke-chart.png", false}},
        {"the typed name's file is never written, so never asked about", "/d/smoke-chart", kPng,
         {{"/d/smoke-chart", file}}, {"/d/smoke-chart.png", false}},
        {"both taken: asked about the completed one only", "/d/smoke-chart", kPng,
         {{"/d/smoke-chart", file}, {"/d/smoke-chart.png", file}}, {"/d/smoke-chart.png", true}},
        {"typed with the extension", "/d/smoke-chart.png", kPng, {{"/d/smoke-chart.png", file}},
         {"/d/smoke-chart.png", true}},
        {"typed with another extension: the filter's is added", "/d/smoke-chart.csv", kPng,
         {{"/d/smoke-chart.csv", file}}, {"/d/smoke-chart.csv.png", false}},
        {"a dot in the name is no extension", "/d/smoke.chart", kPng, {{"/d/smoke.chart.png", file}},
         {"/d/smoke.chart.png", true}},
        {"a dot in the folder neither", "/d/v1.2/smoke-chart", kPng, {{"/d/v1.2/smoke-chart.png", file}},
         {"/d/v1.2/smoke-chart.png", true}},
        {"a chart export named with a decimal", "/d/Run 1.5 bar", kCsv, {}, {"/d/Run 1.5 bar.csv", false}},
        {"a workspace typed with a version: asked about the file written", "/d/plant.v2", kWorkspace,
         {{"/d/plant.v2.json", file}}, {"/d/plant.v2.json", true}},
        {"a workspace typed with a version: the typed name's file is never written", "/d/plant.v2", kWorkspace,
         {{"/d/plant.v2", file}}, {"/d/plant.v2.json", false}},
        {"a workspace named with a decimal", "/d/Line 3 v1.2", kWorkspace, {}, {"/d/Line 3 v1.2.json", false}},
        {"a workspace typed as a backup name", "/d/plant.json.bak", kWorkspace, {{"/d/plant.json.bak", file}},
         {"/d/plant.json.bak.json", false}},
        {"a workspace typed without extension", "/d/plant", kWorkspace, {{"/d/plant.json", file}},
         {"/d/plant.json", true}},
        {"a workspace typed with its extension", "/d/plant.json", kWorkspace, {{"/d/plant.json", file}},
         {"/d/plant.json", true}},
        // The filter's pattern and the workspace list match the extension exactly.
        {"an extension in other letters is not the filter's", "/d/plant.JSON", kWorkspace, {{"/d/plant.JSON", file}},
         {"/d/plant.JSON.json", false}},
        // The workspace list takes a file's extension as std::filesystem does:
        // a name that is only ".json" has none, and would never be listed.
        {"a name that is only the extension gets it added", "/d/.json", kWorkspace, {{"/d/.json", file}},
         {"/d/.json.json", false}},
        {"the same for the CSV export", "/d/.csv", kCsv, {{"/d/.csv.csv", file}}, {"/d/.csv.csv", true}},
        {"a hidden name with the extension keeps it", "/d/.plant.json", kWorkspace, {{"/d/.plant.json", file}},
         {"/d/.plant.json", true}},
        {"any extension of the first filter counts", "/d/photo.jpeg", kJpeg, {}, {"/d/photo.jpeg", false}},
        {"the first filter's first extension is added", "/d/photo", kJpeg, {}, {"/d/photo.jpg", false}},
        {"a folder there is not replaced: its write fails", "/d/smoke-chart", kPng,
         {{"/d/smoke-chart.png", PathKind::Folder}}, {"/d/smoke-chart.png", false}},
        {"no filter, no extension added", "/d/out", Json::array(), {{"/d/out.png", file}}, {"/d/out", false}},
        {"any file, no extension added", "/d/out", Json::parse(R"([{"name":"All","extensions":["*"]}])"),
         {{"/d/out.*", file}}, {"/d/out", false}},
    };
    for (const auto& c : cases) {
        const auto kind_of = [&](const std::string& path) {
            const auto it = c.present.find(path);
            return it == c.present.end() ? PathKind::Missing : it->second;
        };
        const auto got = save_target(c.chosen, c.filters, kind_of);
        EXPECT_EQ(got, c.expected) << c.what << ": got " << got.path << (got.ask_replace ? " asked" : " not asked");
    }
}

class SaveFolder : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("pellorin-save-path-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "folder");
        std::ofstream(dir_ / "file.png") << "old";
        ASSERT_EQ(::mkfifo((dir_ / "pipe.png").c_str(), 0600), 0);
        fs::create_symlink(dir_ / "folder", dir_ / "to-folder");
        fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string at(const char* name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(SaveFolder, KindsAreLookedUpWithoutOpening) {
    EXPECT_EQ(path_kind(at("missing.png")), PathKind::Missing);
    EXPECT_EQ(path_kind(at("file.png")), PathKind::Other);
    EXPECT_EQ(path_kind(at("pipe.png")), PathKind::Other);
    EXPECT_EQ(path_kind(at("folder")), PathKind::Folder);
    EXPECT_EQ(path_kind(at("to-folder")), PathKind::Other);  // a save may replace the link
    EXPECT_EQ(path_kind(at("dangling")), PathKind::Other);
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

TEST_F(SaveFolder, AnExportReplacesTheFileItsNameLeadsToOrNamesWhyNot) {
    fs::create_symlink(dir_ / "file.png", dir_ / "to-file.png");
    fs::create_symlink("nowhere/out.png", dir_ / "into-nowhere.png");
    fs::create_symlink("made.png", dir_ / "to-new.png");
    fs::create_symlink("loop-b", dir_ / "loop-a");
    fs::create_symlink("loop-a", dir_ / "loop-b");
    fs::permissions(dir_ / "file.png", fs::perms::owner_read | fs::perms::owner_write);
    struct Case {
        const char* what;
        const char* name;
        std::string reason;
        const char* written;  // the file that holds the export afterwards, if any
    };
    const Case cases[] = {
        {"a new file", "new.png", "", "new.png"},
        {"a file there", "file.png", "", "file.png"},
        {"a link: the file it leads to", "to-file.png", "", "file.png"},
        {"a link to no file yet: the file is made", "to-new.png", "", "made.png"},
        {"a link into a missing folder", "into-nowhere.png", "No such file or directory", nullptr},
        {"links in a loop", "loop-a", "Too many levels of symbolic links", nullptr},
        {"a folder", "folder", "Is a directory", nullptr},
        {"a link to a folder", "to-folder", "Is a directory", nullptr},
        {"a named pipe, never opened", "pipe.png", "not a regular file", nullptr},
        {"a missing folder", "nowhere/out.png", "No such file or directory", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(replace_file(at(c.name), "new image"), c.reason) << c.what;
        if (c.written) {
            EXPECT_EQ(read_file(dir_ / c.written), "new image") << c.what;
        }
    }
    // Links stay links, the replaced file keeps its permissions, and nothing
    // of the writes is left beside them.
    for (const char* link : {"to-file.png", "into-nowhere.png", "to-new.png", "dangling", "to-folder"})
        EXPECT_TRUE(fs::is_symlink(dir_ / link)) << link;
    EXPECT_EQ(fs::status(dir_ / "file.png").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(dir_ / "pipe.png").type(), fs::file_type::fifo);
    EXPECT_EQ(names_in(dir_),
              (std::set<std::string>{"dangling", "file.png", "folder", "into-nowhere.png", "loop-a", "loop-b", "made.png",
                                     "new.png", "pipe.png", "to-file.png", "to-folder", "to-new.png"}));
}

// Runs `body` in a child process made ready by `become` (another user, a
// file size limit); answers what the body answered.
std::string in_child(const std::function<void()>& become, const std::function<std::string()>& body) {
    int out[2];
    if (::pipe(out) != 0) return "pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        become();
        std::string said;
        try {
            said = body();
        } catch (const std::exception& e) {  // the test's own process must not go on in the child
            said = std::string("threw ") + e.what();
        }
        (void)!::write(out[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string said;
    char chunk[256];
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) said.append(chunk, static_cast<size_t>(n));
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
    return said;
}

// A disk that fills up mid-write (a file size limit stands in for it).
void as_full_disk() {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

void as_ordinary_user() {
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(1);
}

// The system's own reason, and the file there stays as it was, whether it
// is replaced or, having a second name, written in place.
TEST_F(SaveFolder, AnExportThatDoesNotFitNamesTheReasonAndKeepsTheOldFile) {
    std::ofstream(dir_ / "linked.png") << "old";
    fs::create_hard_link(dir_ / "linked.png", dir_ / "second-name.png");
    const struct {
        const char* name;
        std::function<void()> become;
    } cases[] = {
        {"file.png", as_full_disk},
        {"linked.png", as_full_disk},
        {"linked.png", [] {  // a file system that reserves no room ahead
             as_full_disk();
             pellorin::testing::fail_system_call(SYS_fallocate, EOPNOTSUPP);
         }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(in_child(c.become, [&] { return replace_file(at(c.name), std::string(64 * 1024, 'x')); }),
                  "File too large")
            << c.name;
        EXPECT_EQ(read_file(dir_ / c.name), "old") << c.name;
    }
    EXPECT_EQ(names_in(dir_), (std::set<std::string>{"dangling", "file.png", "folder", "linked.png", "pipe.png",
                                                     "second-name.png", "to-folder"}));
}

// Taking room stops at `end` on a full disk: ext4 keeps the blocks it took
// and the file's size reaches them; the call answers that the disk is full.
void room_runs_out_at(off_t end) {
    pellorin::testing::answer_system_call(SYS_fallocate, [end](const std::uint64_t* args) -> long {
        const auto offset = static_cast<off_t>(args[2]);
        const auto length = std::min(static_cast<off_t>(args[3]), end - offset);
        if (length > 0) (void)!::fallocate(static_cast<int>(args[0]), static_cast<int>(args[1]), offset, length);
        return -ENOSPC;
    });
}

// Writes into files get `room` bytes through, then one fails with `error`;
// later ones go through again. Writes into pipes are left alone.
void writes_fail_after(std::size_t room, int error) {
    pellorin::testing::answer_system_call(SYS_write, [room, error, failed = false](const std::uint64_t* args) mutable -> long {
        const int fd = static_cast<int>(args[0]);
        auto count = static_cast<std::size_t>(args[2]);
        struct stat st {};
        if (!failed && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            failed = room == 0;
            if (failed) return -error;
            count = std::min(count, room);
            room -= count;
        }
        const ssize_t n = ::write(fd, reinterpret_cast<const void*>(args[1]), count);
        return n < 0 ? -errno : n;
    });
}

// Written in place (the file has a second name), an export that fails at
// any step leaves the old file byte for byte, under both names.
TEST_F(SaveFolder, AnExportWrittenInPlaceThatFailsLeavesTheOldFileAsItWas) {
    std::string old(43890, ' ');
    for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>('a' + i % 26);
    const std::string bigger(64 * 1024, 'x');
    const std::string smaller = "new";
    const auto growth = bigger.size() - old.size();
    using pellorin::testing::fail_system_call;
    const struct {
        const char* what;
        const std::string& content;
        std::function<void()> become;
        std::string reason;
    } cases[] = {
        {"taking the room stops part way", bigger, [] { room_runs_out_at(47104); }, "No space left on device"},
        {"writing fails part way through the old bytes", bigger, [] { writes_fail_after(10000, EIO); },
         "Input/output error"},
        {"no room reserved: the growth fits, the old bytes fail part way", bigger,
         [&] {
             fail_system_call(SYS_fallocate, EOPNOTSUPP);
             writes_fail_after(growth + 10000, ENOSPC);
         },
         "No space left on device"},
        {"a bigger export fails to reach the disk", bigger, [] { fail_system_call(SYS_fsync, EIO); },
         "Input/output error"},
        {"a smaller export fails to reach the disk", smaller, [] { fail_system_call(SYS_fsync, EIO); },
         "Input/output error"},
        {"a smaller export cannot be cut to its size", smaller, [] { fail_system_call(SYS_ftruncate, EIO); },
         "Input/output error"},
    };
    for (const auto& c : cases) {
        fs::remove(dir_ / "linked.csv");
        fs::remove(dir_ / "second-name.csv");
        std::ofstream(dir_ / "linked.csv") << old;
        fs::create_hard_link(dir_ / "linked.csv", dir_ / "second-name.csv");
        EXPECT_EQ(in_child(c.become, [&] { return replace_file(at("linked.csv"), c.content); }), c.reason) << c.what;
        for (const char* name : {"linked.csv", "second-name.csv"}) {
            const auto now = read_file(dir_ / name);
            EXPECT_EQ(now.size(), old.size()) << c.what << ": " << name;
            EXPECT_TRUE(now == old) << c.what << ": " << name;
        }
    }
    EXPECT_EQ(names_in(dir_), (std::set<std::string>{"dangling", "file.png", "folder", "linked.csv", "pipe.png",
                                                     "second-name.csv", "to-folder"}));
}

// Written in place, an export keeps in memory only the old bytes it writes
// over, however big the old file: a huge sparse file with a second name,
// replaced by a small export under a cap on the process's memory.
TEST_F(SaveFolder, AnExportWrittenInPlaceOverAHugeFileKeepsOnlyWhatItCovers) {
    constexpr auto huge = std::uintmax_t{1} << 40;
    {
        std::ofstream(dir_ / "huge.csv") << "old";
    }
    std::error_code sparse;
    fs::resize_file(dir_ / "huge.csv", huge, sparse);
    if (sparse) GTEST_SKIP() << "no file of 1 TiB here: " << sparse.message();
    fs::create_hard_link(dir_ / "huge.csv", dir_ / "other-name.csv");
    const std::string content = "new export\n";
    const auto said = in_child(
        [] {
            // What the process holds now, and 256 MiB more.
            long pages = 0;
            std::ifstream("/proc/self/statm") >> pages;
            const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (256u << 20);
            const rlimit limit{cap, cap};
            ::setrlimit(RLIMIT_AS, &limit);
        },
        [&] { return "answered [" + replace_file(at("huge.csv"), content) + "]"; });
    EXPECT_EQ(said, "answered []");
    for (const char* name : {"huge.csv", "other-name.csv"}) {
        ASSERT_EQ(fs::file_size(dir_ / name), content.size()) << name;
        EXPECT_EQ(read_file(dir_ / name), content) << name;
    }
}

// The same on a real ext4 that fills up while the room is taken: it keeps
// what it took, and the file's size reaches it. The room is given back too.
TEST_F(SaveFolder, AnExportWrittenInPlaceOnAFullExt4LeavesTheOldFile) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to mount a file system";
    const fs::path image = dir_ / "ext4.img";
    const fs::path mounted = dir_ / "mounted";
    fs::create_directories(mounted);
    std::string old(43890, ' ');
    for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>('a' + i * 7 % 26);
    // The mount lives in the child's own namespace and goes with it.
    const auto said = in_child([] {}, [&]() -> std::string {
        const auto shell = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); };
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            shell("truncate -s 8M " + image.string()) != 0 || shell("mkfs.ext4 -q -F " + image.string()) != 0 ||
            shell("mount -o loop " + image.string() + " " + mounted.string()) != 0)
            return "no ext4";
        std::ofstream(mounted / "chart.csv") << old;
        fs::create_hard_link(mounted / "chart.csv", mounted / "other-name.csv");
        {
            std::ofstream filler(mounted / "filler");
            const std::string block(64 * 1024, '0');
            while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {}
        }
        const int folder = ::open(mounted.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::syncfs(folder);
        fs::resize_file(mounted / "filler", fs::file_size(mounted / "filler") - 20 * 1024);
        ::syncfs(folder);
        struct statvfs before {}, after {};
        ::statvfs(mounted.c_str(), &before);
        const auto answer = replace_file((mounted / "chart.csv").string(), std::string(200000, 'x'));
        ::syncfs(folder);
        ::statvfs(mounted.c_str(), &after);
        return answer + "; " + (read_file(mounted / "other-name.csv") == old ? "old" : "changed") + "; " +
               (after.f_bfree >= before.f_bfree ? "room given back" : "room kept");
    });
    if (said == "no ext4") GTEST_SKIP() << "no loop-mounted ext4 here";
    EXPECT_EQ(said, "No space left on device; old; room given back");
}

// Who may write what, as GIO's replace (and `gio save`) judges it, for a
// user who is not root: a read-only file is not replaced; a file the user
// may write is written even in a folder they may not; a file with a second
// name is written in place, so both names keep showing it.
TEST_F(SaveFolder, AnExportWritesWhatTheUserMayWriteAsTheSystemDoes) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to hand the files to another user";
    const fs::path home = dir_ / "home";
    fs::create_directories(home / "locked");
    std::ofstream(home / "read-only.csv") << "old";
    std::ofstream(home / "locked" / "writable.csv") << "old";
    std::ofstream(home / "linked.csv") << "old";
    fs::create_hard_link(home / "linked.csv", home / "other-name.csv");
    std::ofstream(home / "write-only.csv") << "old";
    fs::create_hard_link(home / "write-only.csv", home / "write-only-too.csv");
    for (const auto& p : {home, home / "locked", home / "read-only.csv", home / "locked" / "writable.csv",
                          home / "linked.csv", home / "write-only.csv"})
        ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    fs::permissions(home / "read-only.csv", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(home / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(home / "write-only.csv", fs::perms::owner_write);
    struct Case {
        fs::path name;
        std::string reason;
        const char* content;  // of the file afterwards
        fs::path also;        // another name that shows the same content
    };
    const Case cases[] = {
        {home / "read-only.csv", "Permission denied", "old", {}},
        {home / "locked" / "writable.csv", "", "new", {}},
        {home / "linked.csv", "", "new", home / "other-name.csv"},
        {home / "write-only.csv", "", "new", home / "write-only-too.csv"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(in_child(as_ordinary_user, [&] { return replace_file(c.name.string(), "new"); }), c.reason)
            << c.name;
        EXPECT_EQ(read_file(c.name), c.content) << c.name;
        if (!c.also.empty()) {
            EXPECT_EQ(read_file(c.also), c.content) << c.also;
        }
    }
    EXPECT_EQ(names_in(home / "locked"), std::set<std::string>{"writable.csv"});
    fs::permissions(home / "locked", fs::perms::owner_all);
}

}  // namespace
