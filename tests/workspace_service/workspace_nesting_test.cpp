// Nothing is saved that cannot be loaded back: a workspace whose free JSON
// (a connection's form state) would put the file past the nesting limit is
// refused before anything replaces the target.

#include "workspace_service/workspace_service.hpp"

#include <gtest/gtest.h>

#include "workspace_fixture.hpp"

namespace pellorin {
namespace {

namespace fs = std::filesystem;

// A form state of `levels` nested arrays. In the file it lies under the root,
// "workspace", "connections" and the connection: 4 levels.
nlohmann::json form_state(std::size_t levels) {
    nlohmann::json value = "x";
    for (std::size_t i = 0; i < levels; ++i) value = nlohmann::json::array({std::move(value)});
    return value;
}

Workspace deep_workspace(std::size_t levels) {
    Workspace w = testing::small_workspace();
    w.connections.at(0).form_state = form_state(levels);
    return w;
}

class WorkspaceNestingTest : public ::testing::Test {
protected:
    testing::TempDir tmp;
    testing::FixedClock clock;
    fs::path dir = tmp.path() / "workspaces";
    WorkspaceService service{dir, clock.clock()};
};

TEST_F(WorkspaceNestingTest, TheDeepestSavableWorkspaceLoadsBack) {
    const Workspace w = deep_workspace(124);  // 128 levels in the file
    service.save_workspace_internal(w, dir / "deep.json", true, WriteTurn(dir / "deep.json"));
    const Workspace loaded = service.load_workspace(dir / "deep.json");
    EXPECT_EQ(json::dump_compact(json::write(loaded)), json::dump_compact(json::write(w)));
}

TEST_F(WorkspaceNestingTest, ASaveThatCouldNotBeLoadedIsRefusedAndLeavesTheFileAlone) {
    const fs::path target = dir / "plant.json";
    service.save_workspace_internal(testing::small_workspace(), target, true, WriteTurn(target));
    const std::string before = testing::read_file(target);

    const std::string refused =
        "Failed to serialize workspace: JSON nested deeper than 128 levels, which could not be loaded back";
    const Workspace deep = deep_workspace(125);
    try {
        service.save_workspace_internal(deep, target, true, WriteTurn(target));
        ADD_FAILURE() << "saved";
    } catch (const WorkspaceError& e) {
        EXPECT_EQ(std::string(e.what()), refused);
    }
    EXPECT_THROW(service.save_workspace_fast(deep, target, WriteTurn(target)), WorkspaceError);
    EXPECT_EQ(testing::read_file(target), before);
    EXPECT_FALSE(fs::exists(WorkspaceService::temporary_path(target)));
    EXPECT_NO_THROW(service.load_workspace(target));

    // A new file is not created either, nor is an export or a package written.
    const auto fresh = dir / "new.json";
    EXPECT_THROW(service.save_workspace_internal(deep, fresh, false, WriteTurn(fresh)), WorkspaceError);
    EXPECT_FALSE(fs::exists(dir / "new.json"));
    EXPECT_FALSE(fs::exists(dir / "new.tmp"));
    try {
        service.export_workspace(deep, tmp.path() / "export.json", true, WriteTurn(tmp.path() / "export.json"));
        ADD_FAILURE() << "exported";
    } catch (const WorkspaceError& e) {
        EXPECT_EQ(std::string(e.what()), refused);
    }
    EXPECT_FALSE(fs::exists(tmp.path() / "export.json"));
    EXPECT_FALSE(fs::exists(tmp.path() / "export.tmp"));
}

TEST_F(WorkspaceNestingTest, AFileNestedPastTheLimitIsRefusedWithTheReason) {
    // Written by hand: the program itself would not write it.
    std::string deep;
    for (int i = 0; i < 125; ++i) deep += "[";
    deep += "1";
    for (int i = 0; i < 125; ++i) deep += "]";
    std::string text = json::dump_pretty(workspace_file_json(testing::small_workspace(), {}, {}));
    const std::string key = "\"name\": \"PLC\",";
    text.insert(text.find(key) + key.size(), "\"formState\": " + deep + ",");
    testing::write_file(dir / "deep.json", text);
    try {
        service.load_workspace(dir / "deep.json");
        ADD_FAILURE() << "loaded";
    } catch (const WorkspaceError& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to parse workspace file");
        ASSERT_TRUE(e.cause());
        EXPECT_EQ(e.cause()->rfind("JSON nested deeper than 128 levels at line ", 0), 0u) << *e.cause();
    }
}

}  // namespace
}  // namespace pellorin
