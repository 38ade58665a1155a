// The desktop program with two test hooks: an extra script in every page
// (it prints its findings to the console, which goes to standard output) and
// two signals: SIGUSR1 closes the main window as its close button does,
// SIGUSR2 saves the main window's pixels to the PNG path given.
//
// usage: pellorin_smoke SCRIPT.js SCREENSHOT.png

#include <glib-unix.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>

#include "shell/desktop.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: pellorin_smoke SCRIPT.js SCREENSHOT.png\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream script;
    script << in.rdbuf();
    static std::string screenshot = argv[2];

    pellorin::shell::RunOptions options;
    options.extra_page_script = script.str();
    options.console_to_stdout = true;
    options.on_started = [] {
        g_unix_signal_add(SIGUSR1, +[](gpointer) -> gboolean {
            pellorin::shell::request_main_window_close();
            return G_SOURCE_CONTINUE;
        }, nullptr);
        g_unix_signal_add(SIGUSR2, +[](gpointer) -> gboolean {
            const bool saved = pellorin::shell::save_main_window_png(screenshot);
            std::cout << "SMOKE screenshot " << (saved ? "saved" : "failed") << std::endl;
            return G_SOURCE_CONTINUE;
        }, nullptr);
    };
    return pellorin::shell::run(options);
}
