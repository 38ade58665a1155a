/*
 * Runs the test host in a working folder and goes through the workspace commands over HTTP: saving
 * twice, listing, loading, auto-saving, packaging and the startup workspace. A second test makes
 * startup fail by putting a plain file where the workspaces folder belongs, then checks the exit
 * code and the message.
 */
#include <gtest/gtest.h>

#include "support/testhost_process.hpp"
#include "support/testhost_startup.hpp"
#include "../workspace_service/workspace_fixture.hpp"

namespace pellorin {
namespace {

namespace fs = std::filesystem;

TEST(WorkspaceTesthost, StartUpCreatesTheFoldersAndTheCommandsWorkEndToEnd) {
    testing::TesthostProcess host;
    auto dir = host.working_dir() / "workspaces";
    // Startup alone made workspaces/backups, since nothing has been invoked yet.
    EXPECT_TRUE(fs::is_directory(dir / "backups"));
    EXPECT_EQ(host.invoke("list_workspaces").body.dump(), R"({"ok":[]})");
    EXPECT_EQ(host.invoke("is_auto_save_enabled").body.dump(), R"({"ok":true})");

    auto w = testing::small_workspace();
    w.connections.clear();
    auto save = json::Json{{"workspace", json::write(w)}, {"filePath", "workspaces/plant.json"}}.dump();
    EXPECT_EQ(host.invoke("save_workspace", save).body.dump(), R"({"ok":"Workspace 'Plant' saved to workspaces/plant.json"})");
    // This save goes over the file written just before, after which the backups folder must hold
    // something.
    EXPECT_EQ(host.invoke("save_workspace", save).body["ok"], "Workspace 'Plant' saved to workspaces/plant.json");
    EXPECT_FALSE(fs::is_empty(dir / "backups"));

    auto listed = host.invoke("list_workspaces").body["ok"];
    ASSERT_EQ(listed.size(), 1u);
    // The list gives the file's path under the host's working folder, not the relative path the
    // save was given.
    EXPECT_EQ(listed[0]["file_path"], (dir / "plant.json").string());
    EXPECT_EQ(listed[0]["job_count"], 1);

    auto loaded = host.invoke("load_workspace", R"({"filePath":"workspaces/plant.json"})").body["ok"];
    EXPECT_EQ(json::dump_compact(loaded), json::dump_compact(json::write(w)));
    EXPECT_EQ(host.invoke("auto_save_workspace", json::Json{{"workspace", json::write(w)}}.dump()).body.dump(), R"({"ok":false})");

    auto package = json::Json{{"workspace", json::write(w)}, {"packagePath", "out.md"}, {"includeDocs", true}}.dump();
    EXPECT_EQ(host.invoke("create_workspace_package", package).body["error"],
              "Package path must not have the extension md: \"out.md\"");
    EXPECT_EQ(host.invoke("set_startup_workspace", R"({"workspacePath":"workspaces/plant.json"})").body.dump(), R"({"ok":null})");
    EXPECT_EQ(host.invoke("load_startup_workspace").body["ok"]["name"], "Plant");
}

TEST(WorkspaceTesthost, StartUpStopsWith101WhenTheFolderCannotBeMade) {
    testing::TempDir tmp;
    // A file named workspaces blocks the backups folder beneath it, so startup cannot finish and
    // the host exits 101 with that folder's path quoted.
    testing::write_file(tmp.path() / "workspaces", "a file in the way");
    auto outcome = testing::run_testhost_to_exit(tmp.path(), 20000);
    EXPECT_EQ(outcome.exit_code, 101);
    EXPECT_EQ(outcome.error_text.rfind("Failed to initialize workspace service: Failed to create backup directory: \"" +
                                           (tmp.path() / "workspaces" / "backups").string() + "\": ",
                                       0),
              0u)
        << outcome.error_text;
}

}  // namespace
}  // namespace pellorin
