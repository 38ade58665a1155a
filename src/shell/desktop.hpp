#pragma once
// The desktop program: GTK 3 windows hosting WebKitGTK web views that show
// the embedded front end through the pellorin:// scheme, with the page
// bridge of shell/host/bridge.hpp behind each view's own message handler.

#include <functional>
#include <string>

namespace pellorin::shell {

// Hooks for the shell's own smoke test; the product passes none.
struct RunOptions {
    std::string extra_page_script;    // runs after the bridge in every page
    bool console_to_stdout = false;   // page console lines on standard output
    std::function<void()> on_started; // on the main thread, once the loop runs
};

// The whole life of the process: back end, context, windows, event loop.
// Returns the exit code the application asked for.
int run(const RunOptions& options = {});

// For the smoke test: ask the main window to close, as its close button does.
void request_main_window_close();
// For the smoke test: the main window's pixels as PNG; false when none.
bool save_main_window_png(const std::string& path);

}  // namespace pellorin::shell
