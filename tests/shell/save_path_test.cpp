// Where a save dialog's answer puts the file, what the user must still be
// asked before a file there goes, and why a write there failed.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include "shell/host/save_path.hpp"

using namespace pellorin::host;
using pellorin::app::Json;
namespace fs = std::filesystem;

namespace {

const Json kPng = Json::parse(R"([{"name":"PNG files","extensions":["png"]}])");
const Json kCsv = Json::parse(R"([{"name":"CSV files","extensions":["csv"]}])");

struct TargetCase {
    const char* what;
    std::string chosen;
    Json filters;
    std::map<std::string, PathKind> present;  // what the folder holds
    SaveTarget expected;
};

TEST(SaveTarget, AsksBeforeAFileItsCompletedNameWouldReplace) {
    const auto file = PathKind::Other;
    const TargetCase cases[] = {
        {"typed without extension, the completed name is taken", "/d/smoke-chart", kPng,
         {{"/d/smoke-chart.png", file}}, {"/d/smoke-chart.png", true}},
        {"the same for the CSV export", "/d/smoke-data", kCsv, {{"/d/smoke-data.csv", file}}, {"/d/smoke-data.csv", true}},
        {"the completed name is free", "/d/smoke-chart", kPng, {}, {"/d/smoke-chart.png", false}},
        {"the typed name was asked about, the completed one is free", "/d/smoke-chart", kPng,
         {{"/d/smoke-chart", file}}, {"/d/smoke-chart.png", false}},
        {"both taken: the dialog asked about the typed one only", "/d/smoke-chart", kPng,
         {{"/d/smoke-chart", file}, {"/d/smoke-chart.png", file}}, {"/d/smoke-chart.png", true}},
        {"typed with the extension, the dialog asked itself", "/d/smoke-chart.png", kPng,
         {{"/d/smoke-chart.png", file}}, {"/d/smoke-chart.png", false}},
        {"typed with another extension, kept as typed", "/d/smoke-chart.csv", kPng, {{"/d/smoke-chart.csv", file}},
         {"/d/smoke-chart.csv", false}},
        {"a dot in the name counts as its extension", "/d/smoke.chart", kPng, {{"/d/smoke.chart.png", file}},
         {"/d/smoke.chart", false}},
        {"a dot in the folder does not", "/d/v1.2/smoke-chart", kPng, {{"/d/v1.2/smoke-chart.png", file}},
         {"/d/v1.2/smoke-chart.png", true}},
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
    EXPECT_EQ(path_kind(at("to-folder")), PathKind::Other);  // a write replaces the link
    EXPECT_EQ(path_kind(at("dangling")), PathKind::Other);
}

TEST_F(SaveFolder, AWriteFailureIsFoundWithoutBlockingOrLeavingAFile) {
    // A pipe without a reader: a blocking open would never return.
    auto pending = std::async(std::launch::async, [&] { return write_failure(at("pipe.png")); });
    if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        const int reader = ::open(at("pipe.png").c_str(), O_RDONLY | O_NONBLOCK);  // lets it go
        pending.wait();
        ::close(reader);
        FAIL() << "the look at a named pipe blocked";
    }
    EXPECT_EQ(pending.get(), "not a regular file");

    EXPECT_EQ(write_failure(at("folder")), "Is a directory");
    EXPECT_EQ(write_failure(at("nowhere/out.png")), "No such file or directory");
    EXPECT_EQ(write_failure(at("file.png")), "");
    EXPECT_EQ(write_failure(at("new.png")), "");
    EXPECT_FALSE(fs::exists(at("new.png"))) << "the file made to find out stayed";
    std::ifstream kept(at("file.png"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old");
}

}  // namespace
