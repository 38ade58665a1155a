#include "shell/desktop.hpp"

// The program's start-up: the back end, the application context, GTK, the
// desktop (main-loop queue, windows, dialogs) and the event loop.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "app/backend.hpp"
#include "app/logging_commands.hpp"
#include "core/malloc_arenas.hpp"
#include "shell/gtk_dialogs.hpp"
#include "shell/gtk_windows.hpp"
#include "shell/host/app_context.hpp"
#include "shell/host/bridge.hpp"
#include "shell/main_queue.hpp"

namespace pellorin::shell {

using host::Done;
using host::fail;
using host::Json;
using host::ok;

namespace {

[[noreturn]] void stop_startup(const std::string& message) {
    std::cerr << message << std::endl;
    std::fflush(nullptr);
    _exit(101);
}

// The desktop as the page bridge sees it: the main-loop queue, the GTK
// windows and the system dialogs behind one HostPlatform; what the windows
// report goes to the bridge.
class Desktop : public host::HostPlatform, private WindowEvents {
public:
    Desktop(const host::AppContext& context, app::Backend& backend, const RunOptions& options)
        : context_(context),
          on_started_(options.on_started),
          queue_([this] { windows_.flush_events(); }),
          bridge_(context, *this,
                  [&backend](const std::string& name, Json args, app::Reply reply) {
                      return backend.dispatch(name, std::move(args), std::move(reply));
                  }),
          windows_(context, PageOptions{options.extra_page_script, options.console_to_stdout}, *this) {}

    int run_loop(app::Backend& backend) {
        const auto& main = context_.main_window;
        open_window(main.label, context_.origin() + "/" + main.url, main);
        loop_running_ = true;
        backend.start_background_tasks();
        if (on_started_) on_started_();
        gtk_main();
        loop_running_ = false;
        return exit_code_;
    }

    // --- from any thread ---
    void post(std::function<void()> fn) override { queue_.post(std::move(fn)); }

    void app_emit(const std::string& event, const Json& payload) {
        if (!host::valid_event_name(event)) throw std::invalid_argument("invalid event name: " + event);
        post([this, event, payload] { bridge_.emit(event, payload); });
    }

    void app_exit(int code) {
        if (!loop_running_) end_process(code);
        post([this, code] { exit(code); });
        // The loop may be stuck; the process ends with the code all the same.
        std::thread([this, code] {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            end_process(code);
        }).detach();
    }

    // Ends the process once the exports being written are done (a stuck
    // disk holds it a minute at most). From any thread.
    [[noreturn]] void end_process(int code) {
        windows_.finish_exports(std::chrono::minutes(1));
        std::fflush(nullptr);
        _exit(code);
    }

    // --- HostPlatform, main thread ---
    void deliver(const std::string& label, const std::string& event, const Json& payload) override {
        if (windows_.queue_event(label, event, payload)) queue_.request_drain();
    }

    void open_dialog(const std::string& label, const Json& options, Done done) override {
        show_open_dialog(windows_.find(label), options, std::move(done));
    }

    void save_dialog(const std::string& label, const Json& options, Done done) override {
        show_save_dialog(windows_.find(label), options, std::move(done));
    }

    void message_dialog(const std::string& label, const Json& options, const std::string& buttons,
                        Done done) override {
        show_message_dialog(windows_.find(label), options, buttons, std::move(done));
    }

    void reveal(const std::string& path, Done done) override { reveal_in_file_manager(path, std::move(done)); }

    void open_url(const std::string& url, Done done) override { launch_uri(url, std::move(done)); }

    void create_window(const Json& options, const std::string& url, Done done) override {
        host::WindowConfig config;
        config.label = options.at("label");
        config.title = options.value("title", std::string());
        config.width = options.value("width", 800.0);
        config.height = options.value("height", 600.0);
        config.resizable = options.value("resizable", true);
        config.center = options.value("center", false);
        config.closable = options.value("closable", true);
        config.skip_taskbar = options.value("skipTaskbar", false);
        config.title_follows_page = true;
        open_window(config.label, url, config);
        done(ok());
    }

    void focus_window(const std::string& label, Done done) override {
        if (!windows_.present(label)) return done(fail("window not found: " + label));
        done(ok());
    }

    void close_after_hooks(const std::string& label) override { windows_.close_after_hooks(label); }

    void destroy_window(const std::string& label) override { windows_.destroy(label); }

    void exit(int code) override {
        exit_code_ = code;
        if (loop_running_) gtk_main_quit();
    }

private:
    void open_window(const std::string& label, const std::string& url, const host::WindowConfig& config) {
        bridge_.window_opened(label);
        windows_.open(label, url, config);
    }

    // --- WindowEvents ---
    void page_call(const std::string& label, const std::string& op, const Json& args, Done done) override {
        bridge_.call(label, op, args, std::move(done));
    }
    void page_reset(const std::string& label) override { bridge_.page_reset(label); }
    bool close_requested(const std::string& label) override { return bridge_.close_requested(label); }
    void window_destroyed(const std::string& label) override {
        bridge_.window_closed(label);
        if (label == host::Bridge::kMainLabel && loop_running_) exit(0);
    }
    void download_requested(const std::string& label, const std::string& file_name, Done done) override {
        bridge_.ask_download_path(label, file_name, std::move(done));
    }
    void download_failed(const std::string& label, const std::string& path, const std::string& error) override {
        bridge_.download_failed(label, path, error);
    }

    const host::AppContext& context_;
    std::function<void()> on_started_;
    MainQueue queue_;
    host::Bridge bridge_;
    BrowserWindows windows_;
    std::atomic<bool> loop_running_{false};
    int exit_code_ = 0;
};

// What the back end sees of the desktop: events to every window, exit. It
// is made before the desktop, which attaches itself once its windows can
// take events.
class DesktopApp : public AppHandle {
public:
    void attach(Desktop& desktop) { desktop_ = &desktop; }

    void emit(const std::string& event, const Json& payload) override {
        Desktop* desktop = desktop_;
        if (!desktop) return;  // no window yet, so no listener
        desktop->app_emit(event, payload);
    }

    void exit(int code) override {
        Desktop* desktop = desktop_;
        if (!desktop) {
            std::fflush(nullptr);
            _exit(code);
        }
        desktop->app_exit(code);
    }

private:
    std::atomic<Desktop*> desktop_{nullptr};
};

// SIGTERM, SIGINT and SIGHUP (the desktop session sends them at logout and
// shutdown) end the program as close_app does, loggers closed first. GLib's
// own handler only wakes the main loop, where this runs.
void end_on_stop_signals(DesktopApp& app, app::Backend& backend) {
    struct Stop {
        DesktopApp& app;
        app::Backend& backend;
    };
    static Stop stop{app, backend};
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(
            sig,
            +[](gpointer data) -> gboolean {
                auto* stop = static_cast<Stop*>(data);
                app::close_all_loggers(stop->backend.state());
                stop->app.exit(0);
                return G_SOURCE_CONTINUE;
            },
            &stop);
    }
}

// The context is built on a thread of its own with an 8 MiB stack.
host::AppContext build_context() {
    struct Job {
        std::optional<host::AppContext> context;
        std::string error;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        +[](void* p) -> void* {
            auto* job = static_cast<Job*>(p);
            pthread_setname_np(pthread_self(), "app-context");
            try {
                job->context = host::AppContext::build();
            } catch (const std::exception& e) {
                job->error = e.what();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) stop_startup(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    if (!job.context) stop_startup("failed to create the generated application context: " + job.error);
    return std::move(*job.context);
}

}  // namespace

int run(const RunOptions& options) {
    limit_malloc_arenas();
    std::filesystem::path working_dir;
    std::error_code ec;
    working_dir = std::filesystem::current_path(ec);
    if (ec) working_dir = ".";

    auto app = std::make_shared<DesktopApp>();
    std::unique_ptr<app::Backend> backend;
    try {
        backend = std::make_unique<app::Backend>(app, working_dir);
    } catch (const app::StartupError& e) {
        stop_startup(e.what());
    }
    end_on_stop_signals(*app, *backend);

    const host::AppContext context = build_context();

    g_set_prgname("pellorin");
    if (!gtk_init_check(nullptr, nullptr)) stop_startup("error while running the application: cannot open display");
    g_set_application_name(context.product_name.c_str());
    // The interface is always dark: the program's own GTK dialogs and the
    // drop-down lists of the page's selects follow it.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

    Desktop desktop(context, *backend, options);
    app->attach(desktop);
    const int code = desktop.run_loop(*backend);
    // The loggers are closed however the loop ended: close_app and the stop
    // signals did so already, a main window closed with no page to ask did not.
    app::close_all_loggers(backend->state());
    // Worker threads of the back end never finish; the process ends here
    // with the code the application asked for.
    desktop.end_process(code);
}

void request_main_window_close() {
    if (GtkWindow* main = find_toplevel(host::Bridge::kMainLabel)) gtk_window_close(main);
}

bool save_main_window_png(const std::string& path) {
    GtkWindow* main = find_toplevel(host::Bridge::kMainLabel);
    if (!main) return false;
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(main));
    if (!window) return false;
    GdkPixbuf* pixels =
        gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
    if (!pixels) return false;
    const bool saved = gdk_pixbuf_save(pixels, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixels);
    return saved;
}

}  // namespace pellorin::shell
