/*
 * Turns the embedded JSON configuration into an AppContext and answers the permission questions
 * asked of it. from_json reads the identity, the single main window and the permission sets.
 * allowed and in_scope then scan those sets in order, matching window labels and scope values with
 * glob_match, and is_own_url tests addresses against the scheme's origin.
 */
#include "shell/host/app_context.hpp"

#include <nlohmann/json.hpp>

#include "models/json_node.hpp"
#include "shell/host/assets.hpp"

namespace pellorin::host {

// Scans the text once; on a mismatch it goes back to just after the last '*' and lets that star
// swallow one more character. Example: "a*c" against "abc": 'a' matches, '*' marks position 1, 'c'
// fails on 'b', so the star takes 'b' and 'c' then matches. Trailing stars match an empty rest, so
// "chart-*" accepts "chart-".
bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matcher with one backtrack point: linear enough for labels.
    size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

AppContext AppContext::build() { return from_json(embedded_text("app.json")); }

// Required keys are read with at(), which throws when one is missing or of the wrong type.
// Optional window flags use value() with the WindowConfig default as fallback, so an absent key
// keeps that default; title_follows_page is not read and stays false.
AppContext AppContext::from_json(std::string_view text) {
    json::check_nesting(text);
    const auto json = nlohmann::json::parse(text);
    AppContext ctx;
    ctx.product_name = json.at("productName");
    ctx.version = json.at("version");
    ctx.identifier = json.at("identifier");
    ctx.scheme = json.at("scheme");
    ctx.host = json.at("host");

    const auto& windows = json.at("windows");
    // A second window, or a single one under any label but "main", rejects the whole
    // configuration.
    if (windows.size() != 1 || windows[0].at("label") != "main")
        throw std::runtime_error("the configuration must hold exactly the main window");
    const auto& w = windows[0];
    auto& m = ctx.main_window;
    m.label = w.at("label");
    m.url = w.at("url");
    m.title = w.at("title");
    m.width = w.at("width");
    m.height = w.at("height");
    m.center = w.value("center", m.center);
    m.resizable = w.value("resizable", m.resizable);
    m.maximizable = w.value("maximizable", m.maximizable);
    m.minimizable = w.value("minimizable", m.minimizable);
    m.closable = w.value("closable", m.closable);
    m.focus = w.value("focus", m.focus);
    m.visible = w.value("visible", m.visible);
    m.decorations = w.value("decorations", m.decorations);
    m.skip_taskbar = w.value("skipTaskbar", m.skip_taskbar);
    m.fullscreen = w.value("fullscreen", m.fullscreen);
    m.maximized = w.value("maximized", m.maximized);
    m.always_on_top = w.value("alwaysOnTop", m.always_on_top);
    m.always_on_bottom = w.value("alwaysOnBottom", m.always_on_bottom);
    m.all_workspaces = w.value("visibleOnAllWorkspaces", m.all_workspaces);
    m.host_takes_file_drops = w.value("hostTakesFileDrops", m.host_takes_file_drops);
    m.javascript = w.value("javascript", m.javascript);
    m.private_browsing = w.value("privateBrowsing", m.private_browsing);

    for (const auto& p : json.at("permissions")) {
        PermissionSet set;
        set.name = p.at("name");
        set.window_patterns = p.at("windows").get<std::vector<std::string>>();
        for (const auto& op : p.at("operations")) set.operations.insert(op.get<std::string>());
        // A set without scopes puts no limit on values, so in_scope accepts any value for its
        // operations.
        if (p.contains("scopes"))
            for (const auto& [op, patterns] : p["scopes"].items())
                set.scopes[op] = patterns.get<std::vector<std::string>>();
        ctx.permissions.push_back(std::move(set));
    }
    return ctx;
}

namespace {

bool matches_any(const std::vector<std::string>& patterns, std::string_view text) {
    for (const auto& pattern : patterns)
        if (glob_match(pattern, text)) return true;
    return false;
}

}  // namespace

bool AppContext::allowed(std::string_view operation, std::string_view label) const {
    for (const auto& set : permissions)
        if (set.operations.contains(std::string(operation)) && matches_any(set.window_patterns, label)) return true;
    return false;
}

// One set is enough if it grants the operation to this window and has either no scope for it or a
// matching pattern. A set whose scope rejects the value does not stop a later set from accepting
// it.
bool AppContext::in_scope(std::string_view operation, std::string_view label, std::string_view value) const {
    for (const auto& set : permissions) {
        if (!set.operations.contains(std::string(operation)) || !matches_any(set.window_patterns, label)) continue;
        const auto scope = set.scopes.find(std::string(operation));
        if (scope == set.scopes.end() || matches_any(scope->second, value)) return true;
    }
    return false;
}

bool AppContext::is_own_url(std::string_view url) const {
    const auto root = origin() + "/";
    return url.starts_with(root);
}

}  // namespace pellorin::host
