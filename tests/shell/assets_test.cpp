// The embedded front end: every file of the build is served, byte for byte,
// with the content type of its extension; a query string is ignored.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/host/assets.hpp"

namespace fs = std::filesystem;
using pellorin::host::load_asset;

namespace {

// Reads the file as raw bytes. Binary mode keeps line endings exactly as built, so the comparison
// with the served body is byte for byte.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

// Walks the build folder recursively. Each regular file becomes a request path relative to that
// folder, and the test checks that load_asset serves it with the same bytes and with the content
// type its extension maps to.
TEST(EmbeddedAssets, EveryBuiltFileIsServedWithItsContentType) {
    const fs::path dist = PELLORIN_UI_DIST;
    const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml; charset=utf-8"},
    };
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        // generic_string gives forward slashes, so a file at dist/assets/app.js becomes the
        // request "/assets/app.js" on every platform.
        const std::string path = "/" + fs::relative(entry.path(), dist).generic_string();
        const auto asset = load_asset(path);
        ASSERT_TRUE(asset) << path;
        EXPECT_EQ(asset->body, read(entry.path())) << path;
        const auto type = types.find(entry.path().extension().string());
        // A built file whose extension is not in the table fails here instead of passing with its
        // type unchecked.
        ASSERT_NE(type, types.end()) << "no expected type for " << path;
        EXPECT_EQ(asset->content_type, type->second) << path;
    }
    // Every built file was found above, so equal counts also mean the embedded list holds no more
    // paths than the build has files.
    EXPECT_EQ(files, pellorin::host::asset_paths().size());
    EXPECT_GE(files, 4u);
}

TEST(EmbeddedAssets, PagesIgnoreTheQueryAndUnknownPathsAreNotFound) {
    const auto index = load_asset("/index.html");
    ASSERT_TRUE(index);
    EXPECT_NE(index->body.find("<html lang=\"en\" class=\"dark\">"), std::string::npos);
    EXPECT_NE(index->body.find("<title>Pellorin</title>"), std::string::npos);
    const auto popout = load_asset("/chart-popout.html");
    ASSERT_TRUE(popout);
    EXPECT_NE(popout->body.find("<title>Chart Popout</title>"), std::string::npos);
    EXPECT_NE(popout->body.find("<div id=\"app\""), std::string::npos);

    // Everything from the first '?' or '#' on is dropped, even a bare trailing '?'.
    for (const char* target : {"/index.html?x=1", "/index.html#top", "/index.html?"})
        EXPECT_EQ(load_asset(target)->body, index->body) << target;
    EXPECT_EQ(load_asset("/chart-popout.html?chartId=monitoring_s1&title=Flow%20A&timeWindow=300")->body,
              popout->body);

    // The root, an empty target, a file that is not there, a path without a leading slash, a
    // folder, and a step to the parent folder all give no asset.
    for (const char* target : {"/", "", "/missing.js", "index.html", "/assets/", "/../index.html"})
        EXPECT_FALSE(load_asset(target)) << target;
}
