#pragma once
// The fixed description of the program the host needs before it opens a
// window: identity, the main window, the permission sets and the scripts
// every page receives. Built once from the configuration embedded at build
// time; read-only afterwards.

#include <map>
#include <set>
#include <string>
#include <vector>

namespace pellorin::host {

struct WindowConfig {
    std::string label;
    std::string url;  // page, relative to the scheme's root
    std::string title;
    double width = 800;
    double height = 600;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    bool visible = true;
    bool decorations = true;
    bool skip_taskbar = false;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool all_workspaces = false;
    bool host_takes_file_drops = false;
    bool javascript = true;
    bool private_browsing = false;
    // A window a page opened (a chart pop-out): once its page has loaded,
    // its title is the page's title, which names what it shows now.
    bool title_follows_page = false;
};

struct PermissionSet {
    std::string name;
    std::vector<std::string> window_patterns;  // "*" matches any run of characters
    std::set<std::string> operations;
    std::map<std::string, std::vector<std::string>> scopes;  // operation -> allowed value patterns
};

// "*" matches any run of characters, everything else itself.
bool glob_match(std::string_view pattern, std::string_view text);

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string scheme;  // "pellorin"
    std::string host;    // "app": pages live at pellorin://app/...
    WindowConfig main_window;
    std::vector<PermissionSet> permissions;

    // Parses the embedded configuration; throws on a malformed one.
    static AppContext build();
    static AppContext from_json(std::string_view json);

    bool allowed(std::string_view operation, std::string_view label) const;
    // An operation with a scope also needs the value to match one pattern of
    // a set that grants it to this window.
    bool in_scope(std::string_view operation, std::string_view label, std::string_view value) const;

    // "pellorin://app"; pages are origin() + "/index.html".
    std::string origin() const { return scheme + "://" + host; }
    // True for our own scheme's pages only.
    bool is_own_url(std::string_view url) const;
};

}  // namespace pellorin::host
