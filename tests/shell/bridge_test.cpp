// The host side of the page bridge without a window system: permission sets,
// command routing, listeners and the close rules.

#include <gtest/gtest.h>

#include <deque>

#include "shell/host/app_context.hpp"
#include "shell/host/bridge.hpp"

using namespace pellorin::host;

namespace {

// Records each side effect instead of touching a window system. Every dialog and window call runs
// its Done callback before it returns, so a bridge call has its answer by the time it returns.
struct FakePlatform : HostPlatform {
    std::vector<std::string> log;  // "op label"
    // One (window label, event name, payload) tuple for each event the bridge hands to a page.
    std::vector<std::tuple<std::string, std::string, Json>> delivered;
    // Stays -1 until the bridge calls exit.
    int exit_code = -1;

    // Runs queued work at once, so anything the bridge posts happens inside the call that posted
    // it.
    void post(std::function<void()> fn) override { fn(); }
    void deliver(const std::string& label, const std::string& event, const Json& payload) override {
        delivered.emplace_back(label, event, payload);
    }
    void open_dialog(const std::string& label, const Json&, Done done) override {
        log.push_back("open " + label);
        done(ok("/picked"));
    }
    // Keeps the options for later checks and answers with save_answer. The tests set it per case;
    // a null answer stands for a dialog that returned no path.
    void save_dialog(const std::string& label, const Json& options, Done done) override {
        log.push_back("save " + label);
        save_options = options;
        done(ok(save_answer));
    }
    void message_dialog(const std::string& label, const Json& options, const std::string& buttons,
                        Done done) override {
        log.push_back("message " + label + " " + buttons);
        message_options = options;
        done(ok());
    }
    void reveal(const std::string& path, Done done) override {
        log.push_back("reveal " + path);
        done(ok());
    }
    void open_url(const std::string& url, Done done) override {
        log.push_back("url " + url);
        done(ok());
    }
    void create_window(const Json& options, const std::string& url, Done done) override {
        log.push_back("create " + options.at("label").get<std::string>() + " " + url);
        done(ok());
    }
    void focus_window(const std::string& label, Done done) override { done(ok()); }
    // Only logged. A test checks that a chart window with a close listener ends up here instead of
    // being destroyed.
    void close_after_hooks(const std::string& label) override { log.push_back("hooks " + label); }
    void destroy_window(const std::string& label) override { log.push_back("destroy " + label); }
    void exit(int code) override { exit_code = code; }

    Json save_answer = "/out";
    Json save_options, message_options;
};

// The dispatcher handles only "echo", replying with its args. It returns false for any other name,
// which leaves the bridge to answer that the command was not found.
struct BridgeTest : ::testing::Test {
    AppContext context = AppContext::build();
    FakePlatform platform;
    std::vector<std::string> dispatched;
    Bridge bridge{context, platform, [this](const std::string& name, Json args, pellorin::app::Reply reply) {
                      if (name != "echo") return false;
                      dispatched.push_back(name);
                      reply({true, args});
                      return true;
                  }};

    // Three windows are registered. "other" matches neither "main" nor "chart-*", so it tests a
    // window that has no permission set.
    BridgeTest() {
        bridge.window_opened("main");
        bridge.window_opened("chart-1");
        bridge.window_opened("other");
    }

    // Starts from a failed "no answer" result, so a call that never runs its callback shows up as
    // a failure. Capturing by reference works only because the fake platform completes
    // synchronously.
    Answer call(const std::string& label, const std::string& op, Json args = Json::object()) {
        Answer result{false, "no answer"};
        bridge.call(label, op, args, [&](Answer a) { result = std::move(a); });
        return result;
    }
};

}  // namespace

TEST(AppContext, HoldsTheConfiguredIdentityAndMainWindow) {
    const auto ctx = AppContext::build();
    EXPECT_EQ(ctx.product_name, "Pellorin");
    EXPECT_EQ(ctx.version, "0.4.1");
    EXPECT_EQ(ctx.identifier, "com.pellorin");
    EXPECT_EQ(ctx.main_window.label, "main");
    EXPECT_EQ(ctx.main_window.title, "pellorin");
    EXPECT_EQ(ctx.main_window.url, "index.html");
    EXPECT_EQ(ctx.main_window.width, 1200.0);
    EXPECT_EQ(ctx.main_window.height, 900.0);
    EXPECT_FALSE(ctx.main_window.center);
    EXPECT_FALSE(ctx.main_window.host_takes_file_drops);
    // The host must be exactly "app". A host that merely begins with "app" is not the program's
    // own.
    EXPECT_TRUE(ctx.is_own_url("pellorin://app/index.html"));
    EXPECT_FALSE(ctx.is_own_url("pellorin://app.evil/index.html"));
    EXPECT_FALSE(ctx.is_own_url("https://example.com/"));
}

// Labels are matched as globs and are case sensitive. For example, "chart-" with nothing after it
// still matches "chart-*", but "Main" gets nothing. "main" may not use window.close while chart
// windows may, and neither gets opener.openPath.
TEST(AppContext, PermissionSetsFollowTheWindowLabel) {
    const auto ctx = AppContext::build();
    struct Case {
        const char* op;
        const char* label;
        bool granted;
    } cases[] = {
        {"dialog.open", "main", true},         {"dialog.open", "chart-x", false},
        {"dialog.message", "chart-", false},   {"webview.create", "main", true},
        {"webview.create", "chart-1", false},  {"window.setFocus", "main", true},
        {"window.setFocus", "chart-1", false}, {"window.close", "main", false},
        {"window.close", "chart-", true},      {"window.destroy", "chart-monitoring_s1", true},
        {"event.listen", "chart-1", true},     {"event.emit", "main", true},
        {"event.listen", "Main", false},       {"event.listen", "other", false},
        {"opener.openPath", "main", false},    {"opener.revealItemInDir", "chart-1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ctx.allowed(c.op, c.label), c.granted) << c.op << " " << c.label;

    // Only the http, https, mailto and tel schemes are in scope for opener.openUrl. file,
    // javascript and ftp are refused.
    for (const char* url : {"http://a", "https://b/c", "mailto:x@y", "tel:123"})
        EXPECT_TRUE(ctx.in_scope("opener.openUrl", "main", url)) << url;
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x"})
        EXPECT_FALSE(ctx.in_scope("opener.openUrl", "main", url)) << url;
}

// '*' matches any run of characters, including an empty one, and the match is anchored at both
// ends, so "xchart-a" and "main2" fail.
TEST(AppContext, GlobMatchesAnyRunOfCharacters) {
    EXPECT_TRUE(glob_match("chart-*", "chart-"));
    EXPECT_TRUE(glob_match("chart-*", "chart-a-b"));
    EXPECT_FALSE(glob_match("chart-*", "xchart-a"));
    EXPECT_TRUE(glob_match("*-*", "a-b"));
    EXPECT_FALSE(glob_match("main", "main2"));
}

// invoke is not gated by window permissions. Missing args reach the command as an empty object,
// and a command the dispatcher declines is answered with the host's own "not found" text.
TEST_F(BridgeTest, CommandsAreOpenToEveryWindowAndUnknownOnesAnswerTheHostText) {
    for (const char* label : {"main", "chart-1", "other"}) {
        const auto answer = call(label, "invoke", {{"command", "echo"}, {"args", {{"a", 1}}}});
        EXPECT_TRUE(answer.ok) << label;
        EXPECT_EQ(answer.value, (Json{{"a", 1}}));
    }
    EXPECT_EQ(call("main", "invoke", {{"command", "echo"}}).value, Json::object());
    const auto unknown = call("main", "invoke", {{"command", "nope"}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.value, "Command nope not found");
}

// Permission and scope checks run before any platform call, so the three refusals leave the log
// empty.
TEST_F(BridgeTest, RefusedOperationsTouchNothing) {
    const auto refused = call("chart-1", "dialog.open");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "host operation dialog.open is not allowed for window \"chart-1\"");
    EXPECT_FALSE(call("other", "event.listen", {{"event", "x"}}).ok);
    EXPECT_FALSE(call("main", "opener.openUrl", {{"url", "file:///etc/passwd"}}).ok);
    EXPECT_TRUE(platform.log.empty());
    EXPECT_TRUE(call("main", "opener.openUrl", {{"url", "https://example.com"}}).ok);
    EXPECT_EQ(platform.log, std::vector<std::string>{"url https://example.com"});
}

TEST_F(BridgeTest, RevealTakesOnlyAPathAFileCanHave) {
    EXPECT_TRUE(call("main", "opener.revealItemInDir", {{"path", "/w/plant.json"}}).ok);
    // The explicit length of 12 keeps the embedded NUL; the pointer-only constructor would stop at
    // it. The error message shows the NUL escaped as \0.
    const auto cut = call("main", "opener.revealItemInDir", {{"path", std::string("/w/a.json\0.x", 12)}});
    EXPECT_FALSE(cut.ok);
    EXPECT_EQ(cut.value, "Path must not contain a NUL character: \"/w/a.json\\0.x\"");
    EXPECT_EQ(platform.log, std::vector<std::string>{"reveal /w/plant.json"});
}

// Trace: chart-1 listens to "tick". main's emit of 5 and the host's emit of 6 both reach chart-1,
// and after the unlisten the emit of 7 reaches nobody, which gives two deliveries. main does not
// listen, so its own emit does not come back to it.
TEST_F(BridgeTest, EventsReachOnlyWindowsThatListen) {
    ASSERT_TRUE(call("chart-1", "event.listen", {{"event", "tick"}}).ok);
    ASSERT_TRUE(call("main", "event.emit", {{"event", "tick"}, {"payload", 5}}).ok);
    bridge.emit("tick", 6);
    ASSERT_TRUE(call("chart-1", "event.unlisten", {{"event", "tick"}}).ok);
    bridge.emit("tick", 7);
    ASSERT_EQ(platform.delivered.size(), 2u);
    EXPECT_EQ(platform.delivered[0], std::make_tuple(std::string("chart-1"), std::string("tick"), Json(5)));
    EXPECT_EQ(std::get<2>(platform.delivered[1]), 6);

    for (const char* bad : {"", "a b", "pellorin://destroyed", "x\"y"})
        EXPECT_FALSE(call("main", "event.emit", {{"event", bad}}).ok) << bad;
}

// Trace: each request while main listens delivers "app-close-requested" with a null payload and
// returns false, so the close is cancelled and exit is not called. The first delivery comes from
// the listen call itself, since the size is 2 after two requests. After page_reset, the request
// still returns false but exits with code 0.
TEST_F(BridgeTest, MainWindowCloseIsCancelledWhileItsPageListens) {
    ASSERT_TRUE(call("main", "event.listen", {{"event", "app-close-requested"}}).ok);
    EXPECT_FALSE(bridge.close_requested("main"));
    EXPECT_FALSE(bridge.close_requested("main"));
    ASSERT_EQ(platform.delivered.size(), 2u);
    EXPECT_EQ(std::get<1>(platform.delivered[1]), "app-close-requested");
    EXPECT_EQ(std::get<2>(platform.delivered[1]), nullptr);
    EXPECT_EQ(platform.exit_code, -1);

    // A page that went away (failed load, crash) cannot finish the close flow.
    bridge.page_reset("main");
    EXPECT_FALSE(bridge.close_requested("main"));
    EXPECT_EQ(platform.exit_code, 0);
}

TEST_F(BridgeTest, OtherWindowsCloseAtOnceOrAfterTheirHooks) {
    EXPECT_TRUE(bridge.close_requested("chart-1"));
    ASSERT_TRUE(call("chart-1", "event.listen", {{"event", "pellorin://close-requested"}}).ok);
    EXPECT_FALSE(bridge.close_requested("chart-1"));
    EXPECT_EQ(platform.log, std::vector<std::string>{"hooks chart-1"});

    ASSERT_TRUE(call("main", "event.listen", {{"event", "pellorin://destroyed"}}).ok);
    bridge.window_closed("chart-1");
    ASSERT_EQ(platform.delivered.size(), 1u);
    EXPECT_EQ(std::get<2>(platform.delivered.back()), (Json{{"label", "chart-1"}}));
    EXPECT_FALSE(bridge.has_window("chart-1"));
}

TEST_F(BridgeTest, WindowCreationTakesOurOwnPagesAndFreeLabelsOnly) {
    EXPECT_TRUE(call("main", "webview.create", {{"label", "chart-a"}, {"url", "/chart-popout.html?chartId=a"}}).ok);
    EXPECT_EQ(platform.log.back(), "create chart-a pellorin://app/chart-popout.html?chartId=a");
    EXPECT_EQ(call("main", "webview.create", {{"label", "chart-1"}}).value,
              "a window with the label \"chart-1\" already exists");
    EXPECT_FALSE(call("main", "webview.create", {{"label", "chart-b"}, {"url", "https://example.com/"}}).ok);
    EXPECT_FALSE(call("main", "webview.create", {{"label", "bad label"}}).ok);
}

// Trace: the proposed name becomes defaultPath, and its extension picks the filter; "notes" has
// none, so filters is null. The answer gets that extension unless it already ends in it:
// "/d/data.txt" becomes "/d/data.txt.csv", and "/d/Run 1.5 bar" gets ".csv" despite its dot. A
// null answer comes back ok and null.
TEST_F(BridgeTest, ADownloadAsksWhereToGoProposingItsName) {
    struct Case {
        const char* file_name;
        Json answer;
        Json filters;
        Json path;
    } cases[] = {
        {"chart.png", "/home/u/plot", Json::parse(R"([{"name":"PNG files","extensions":["png"]}])"), "/home/u/plot.png"},
        {"chart_data.csv", "/d/data.txt", Json::parse(R"([{"name":"CSV files","extensions":["csv"]}])"), "/d/data.txt.csv"},
        {"Run 1.5 bar.csv", "/d/Run 1.5 bar", Json::parse(R"([{"name":"CSV files","extensions":["csv"]}])"),
         "/d/Run 1.5 bar.csv"},
        {"chart_data.csv", "/d/data.csv", Json::parse(R"([{"name":"CSV files","extensions":["csv"]}])"), "/d/data.csv"},
        {"notes", "/d/notes", nullptr, "/d/notes"},
        {"chart.png", nullptr, Json::parse(R"([{"name":"PNG files","extensions":["png"]}])"), nullptr},
    };
    for (const auto& c : cases) {
        platform.save_answer = c.answer;
        Answer answer{false, "no answer"};
        bridge.ask_download_path("chart-1", c.file_name, [&](Answer a) { answer = std::move(a); });
        EXPECT_EQ(platform.log.back(), "save chart-1") << c.file_name;
        EXPECT_EQ(platform.save_options.value("defaultPath", Json()), c.file_name);
        EXPECT_EQ(platform.save_options.value("filters", Json()), c.filters) << c.file_name;
        EXPECT_TRUE(answer.ok) << c.file_name;
        EXPECT_EQ(answer.value, c.path) << c.file_name;
    }
}

TEST_F(BridgeTest, AFailedDownloadIsAToastWhereThePageListensAndAMessageBoxElsewhere) {
    ASSERT_TRUE(call("main", "event.listen", {{"event", "pellorin://download-failed"}}).ok);
    bridge.download_failed("main", "/ro/chart.png", "Permission denied");
    ASSERT_EQ(platform.delivered.size(), 1u);
    EXPECT_EQ(platform.delivered[0],
              std::make_tuple(std::string("main"), std::string("pellorin://download-failed"),
                              Json{{"path", "/ro/chart.png"}, {"message", "Could not save /ro/chart.png: Permission denied"}}));
    EXPECT_TRUE(platform.log.empty());

    bridge.download_failed("chart-1", "/ro/chart_data.csv", "Permission denied");
    EXPECT_EQ(platform.delivered.size(), 1u);
    EXPECT_EQ(platform.log, std::vector<std::string>{"message chart-1 ok"});
    EXPECT_EQ(platform.message_options, (Json{{"title", "Export Failed"},
                                              {"kind", "error"},
                                              {"text", "Could not save /ro/chart_data.csv: Permission denied"}}));
}

// Only the first filter counts: its first extension is added unless the name already ends in one
// of its extensions. So ".json" from the second filter still gets ".csv", a dot in the folder is
// ignored, a leading-dot name counts as having no extension, and an empty filter list changes
// nothing.
TEST(SaveDialog, AddsTheFirstFiltersExtensionUnlessTheNameEndsInOneOfItsOwn) {
    const Json filters = Json::parse(R"([{"name":"CSV","extensions":["csv","txt"]},{"name":"JSON","extensions":["json"]}])");
    EXPECT_EQ(with_default_extension("/d/out", filters), "/d/out.csv");
    EXPECT_EQ(with_default_extension("/d/out.txt", filters), "/d/out.txt");
    EXPECT_EQ(with_default_extension("/d/out.json", filters), "/d/out.json.csv");
    EXPECT_EQ(with_default_extension("/d/out.csv.csv", filters), "/d/out.csv.csv");
    EXPECT_EQ(with_default_extension("/d.x/out", filters), "/d.x/out.csv");
    EXPECT_EQ(with_default_extension("/d/out", Json::array()), "/d/out");
    EXPECT_EQ(with_default_extension("/d/.hidden", filters), "/d/.hidden.csv");
}
