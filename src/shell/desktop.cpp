#include "shell/desktop.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/backend.hpp"
#include "models/json_node.hpp"
#include "shell/host/app_context.hpp"
#include "shell/host/assets.hpp"
#include "shell/host/bridge.hpp"

namespace pellorin::shell {

using host::Answer;
using host::Done;
using host::fail;
using host::Json;
using host::ok;

namespace {

constexpr const char* kHandlerName = "pellorin";

[[noreturn]] void stop_startup(const std::string& message) {
    std::cerr << message << std::endl;
    std::fflush(nullptr);
    _exit(101);
}

// Work handed to the GTK main thread from any thread, run in order. One idle
// source drains the whole queue, then the pages get their events in batches.
class MainQueue {
public:
    explicit MainQueue(std::function<void()> after_drain) : after_drain_(std::move(after_drain)) {}

    void post(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(fn));
        schedule_locked();
    }
    void request_drain() {
        std::lock_guard lock(mutex_);
        schedule_locked();
    }

private:
    void schedule_locked() {
        if (scheduled_) return;
        scheduled_ = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
    }
    static gboolean drain(gpointer self_ptr) {
        auto* self = static_cast<MainQueue*>(self_ptr);
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(self->mutex_);
            batch.swap(self->tasks_);
            self->scheduled_ = false;
        }
        for (auto& task : batch) task();
        self->after_drain_();
        return G_SOURCE_REMOVE;
    }

    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool scheduled_ = false;
    std::function<void()> after_drain_;
};

struct BrowserWindow {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string pending_events;  // "[name,payload]," items not yet handed to the page
};

class Desktop;
Desktop* g_desktop = nullptr;

// What the back end sees of the desktop: events to every window, exit.
class DesktopApp : public app::AppHandle {
public:
    void emit(const std::string& event, const Json& payload) override;
    void exit(int code) override;
};

class Desktop : public host::HostPlatform {
public:
    Desktop(const host::AppContext& context, app::Backend& backend, const RunOptions& options)
        : context_(context),
          options_(options),
          queue_([this] { flush_events(); }),
          bridge_(context, *this, [&backend](const std::string& name, Json args, app::Reply reply) {
              return backend.dispatch(name, std::move(args), std::move(reply));
          }) {}

    int run_loop(app::Backend& backend) {
        web_context_ = webkit_web_context_get_default();
        auto* security = webkit_web_context_get_security_manager(web_context_);
        webkit_security_manager_register_uri_scheme_as_secure(security, context_.scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, context_.scheme.c_str());
        webkit_web_context_register_uri_scheme(web_context_, context_.scheme.c_str(), &Desktop::on_scheme_request,
                                               this, nullptr);
        set_default_icon();

        const auto& main = context_.main_window;
        open_window(main.label, context_.origin() + "/" + main.url, main);
        loop_running_ = true;
        backend.start_background_tasks();
        if (options_.on_started) options_.on_started();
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
        if (!loop_running_) {
            std::fflush(nullptr);
            _exit(code);
        }
        post([this, code] { exit(code); });
        // The loop may be stuck; the process ends with the code all the same.
        std::thread([code] {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            std::fflush(nullptr);
            _exit(code);
        }).detach();
    }

    // --- HostPlatform, main thread ---
    void deliver(const std::string& label, const std::string& event, const Json& payload) override {
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        it->second->pending_events += Json::array({event, payload}).dump();
        it->second->pending_events += ',';
        queue_.request_drain();
    }

    void open_dialog(const std::string& label, const Json& options, Done done) override {
        const bool folder = options.value("directory", false);
        const bool multiple = options.value("multiple", false);
        auto* chooser = gtk_file_chooser_native_new(
            options.value("title", std::string(folder ? "Select Folder" : "Open File")).c_str(), parent(label),
            folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
        add_filters(GTK_FILE_CHOOSER(chooser), options.value("filters", Json::array()));
        if (auto dir = options.value("defaultPath", std::string()); !dir.empty())
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), dir.c_str());
        run_chooser(chooser, [multiple, done](GtkFileChooser* fc, bool accepted) {
            if (!accepted) return done(ok(nullptr));
            GSList* files = gtk_file_chooser_get_filenames(fc);
            Json paths = Json::array();
            for (GSList* f = files; f; f = f->next) paths.push_back(static_cast<char*>(f->data));
            g_slist_free_full(files, g_free);
            if (multiple) return done(ok(paths));
            done(ok(paths.empty() ? Json() : paths[0]));
        });
    }

    void save_dialog(const std::string& label, const Json& options, Done done) override {
        auto* chooser = gtk_file_chooser_native_new(options.value("title", std::string("Save File")).c_str(),
                                                    parent(label), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
        add_filters(GTK_FILE_CHOOSER(chooser), options.value("filters", Json::array()));
        if (auto proposed = options.value("defaultPath", std::string()); !proposed.empty()) {
            const std::filesystem::path path(proposed);
            if (path.has_parent_path())
                gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), path.parent_path().c_str());
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), path.filename().c_str());
        }
        run_chooser(chooser, [done](GtkFileChooser* fc, bool accepted) {
            if (!accepted) return done(ok(nullptr));
            char* name = gtk_file_chooser_get_filename(fc);
            Json path = name ? Json(name) : Json();
            g_free(name);
            done(ok(path));
        });
    }

    void message_dialog(const std::string& label, const Json& options, const std::string& buttons,
                        Done done) override {
        const auto kind = options.value("kind", std::string("info"));
        const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                                    : kind == "warning" ? GTK_MESSAGE_WARNING
                                                        : (buttons == "ok" ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION);
        const GtkButtonsType button_set = buttons == "yesno"      ? GTK_BUTTONS_YES_NO
                                          : buttons == "okcancel" ? GTK_BUTTONS_OK_CANCEL
                                                                  : GTK_BUTTONS_OK;
        auto* dialog = gtk_message_dialog_new(parent(label), GTK_DIALOG_DESTROY_WITH_PARENT, type, button_set, "%s",
                                              options.value("text", std::string()).c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), options.value("title", std::string()).c_str());
        // Shown without a nested loop: the page never waits for the user.
        auto* state = new std::pair<Done, bool>(std::move(done), buttons != "ok");
        g_signal_connect(dialog, "response", G_CALLBACK((+[](GtkDialog* d, int response, gpointer data) {
                             std::unique_ptr<std::pair<Done, bool>> state(static_cast<std::pair<Done, bool>*>(data));
                             gtk_widget_destroy(GTK_WIDGET(d));
                             if (state->second)
                                 state->first(ok(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK));
                             else
                                 state->first(ok(nullptr));
                         })),
                         state);
        gtk_widget_show(dialog);
    }

    void reveal(const std::string& path, Done done) override {
        GFile* file = g_file_new_for_path(path.c_str());
        if (!g_file_query_exists(file, nullptr)) {
            g_object_unref(file);
            return done(fail("path does not exist: " + path));
        }
        char* uri = g_file_get_uri(file);
        GFile* folder = g_file_get_parent(file);
        char* folder_uri = folder ? g_file_get_uri(folder) : g_strdup(uri);
        struct Request {
            std::string uri, folder_uri;
            Done done;
        };
        auto* request = new Request{uri, folder_uri, std::move(done)};
        g_free(uri);
        g_free(folder_uri);
        if (folder) g_object_unref(folder);
        g_object_unref(file);

        // The file manager's own interface selects the item; without one the
        // folder opens in the default handler.
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&items, "s", request->uri.c_str());
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            g_clear_error(&error);
            g_variant_builder_clear(&items);
            return open_folder(request);
        }
        g_dbus_connection_call(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                auto* request = static_cast<Request*>(data);
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (reply) {
                    g_variant_unref(reply);
                    request->done(ok());
                    delete request;
                    return;
                }
                g_clear_error(&error);
                open_folder(request);
            },
            request);
        g_object_unref(bus);
    }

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
        open_window(config.label, url, config);
        done(ok());
    }

    void focus_window(const std::string& label, Done done) override {
        auto it = windows_.find(label);
        if (it == windows_.end()) return done(fail("window not found: " + label));
        gtk_window_present(GTK_WINDOW(it->second->window));
        done(ok());
    }

    void close_after_hooks(const std::string& label) override {
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        auto* label_copy = new std::string(label);
        webkit_web_view_call_async_javascript_function(
            it->second->view, "return window.__PELLORIN__._closeRequested();", -1, nullptr, nullptr, nullptr,
            nullptr,
            +[](GObject* view, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::string> label(static_cast<std::string*>(data));
                GError* error = nullptr;
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
                if (value) g_object_unref(value);
                g_clear_error(&error);
                if (g_desktop) g_desktop->destroy_window(*label);
            },
            label_copy);
    }

    void destroy_window(const std::string& label) override {
        auto it = windows_.find(label);
        if (it != windows_.end()) gtk_widget_destroy(it->second->window);
    }

    void exit(int code) override {
        exit_code_ = code;
        if (loop_running_) gtk_main_quit();
    }

    GtkWidget* main_window() {
        auto it = windows_.find(host::Bridge::kMainLabel);
        return it == windows_.end() ? nullptr : it->second->window;
    }

private:
    GtkWindow* parent(const std::string& label) {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : GTK_WINDOW(it->second->window);
    }

    static void add_filters(GtkFileChooser* chooser, const Json& filters) {
        if (!filters.is_array()) return;
        for (const auto& f : filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
            for (const auto& ext : f.value("extensions", Json::array())) {
                if (!ext.is_string()) continue;
                const auto e = ext.get<std::string>();
                gtk_file_filter_add_pattern(filter, e == "*" ? "*" : ("*." + e).c_str());
            }
            gtk_file_chooser_add_filter(chooser, filter);
        }
    }

    using ChooserDone = std::function<void(GtkFileChooser*, bool)>;
    static void run_chooser(GtkFileChooserNative* chooser, ChooserDone done) {
        g_signal_connect(chooser, "response", G_CALLBACK((+[](GtkNativeDialog* dialog, int response, gpointer data) {
                             std::unique_ptr<ChooserDone> done(static_cast<ChooserDone*>(data));
                             (*done)(GTK_FILE_CHOOSER(dialog), response == GTK_RESPONSE_ACCEPT);
                             g_object_unref(dialog);
                         })),
                         new ChooserDone(std::move(done)));
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    }

    template <typename Request>
    static void open_folder(Request* request) {
        launch_uri(request->folder_uri, std::move(request->done));
        delete request;
    }

    static void launch_uri(const std::string& uri, Done done) {
        g_app_info_launch_default_for_uri_async(
            uri.c_str(), nullptr, nullptr,
            +[](GObject*, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Done> done(static_cast<Done*>(data));
                GError* error = nullptr;
                if (g_app_info_launch_default_for_uri_finish(result, &error)) return (*done)(ok());
                const std::string text = error ? error->message : "cannot open";
                g_clear_error(&error);
                (*done)(fail(text));
            },
            new Done(std::move(done)));
    }

    std::string page_script(const std::string& label) const {
        std::string transport(host::embedded_text("webkit_transport.js"));
        const auto at = transport.find("@LABEL@");
        transport.replace(at, 7, Json(label).dump());
        std::string script = transport + "\n" + std::string(host::embedded_text("bridge.js")) + "\n" +
                             std::string(host::embedded_text("page_hooks.js"));
        if (!options_.extra_page_script.empty()) script += "\n" + options_.extra_page_script;
        return script;
    }

    void open_window(const std::string& label, const std::string& url, const host::WindowConfig& config) {
        auto win = std::make_unique<BrowserWindow>();
        win->label = label;

        // Each view has its own content manager, so a call names its window.
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        const std::string own_pages = context_.origin() + "/*";
        const char* allow[] = {own_pages.c_str(), nullptr};
        WebKitUserScript* script =
            webkit_user_script_new(page_script(label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
        g_signal_connect(content, "script-message-with-reply-received::pellorin",
                         G_CALLBACK(&Desktop::on_script_message), win.get());

        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_javascript(settings, config.javascript);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        if (options_.console_to_stdout) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

        win->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                 "user-content-manager", content, "settings", settings, nullptr));
        g_object_unref(content);
        g_object_unref(settings);
        g_signal_connect(win->view, "decide-policy", G_CALLBACK(&Desktop::on_decide_policy), this);
        g_signal_connect(win->view, "create", G_CALLBACK((+[](WebKitWebView*, WebKitNavigationAction*, gpointer) {
                             return static_cast<GtkWidget*>(nullptr);  // no pop-ups of the page's own
                         })),
                         nullptr);
        g_signal_connect(win->view, "load-changed", G_CALLBACK(&Desktop::on_load_changed), win.get());
        g_signal_connect(win->view, "load-failed", G_CALLBACK(&Desktop::on_load_failed), win.get());
        g_signal_connect(win->view, "web-process-terminated", G_CALLBACK(&Desktop::on_web_process_gone), win.get());

        win->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        auto* window = GTK_WINDOW(win->window);
        gtk_window_set_title(window, config.title.c_str());
        gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
        gtk_window_set_resizable(window, config.resizable);
        gtk_window_set_deletable(window, config.closable);
        gtk_window_set_decorated(window, config.decorations);
        gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
        gtk_window_set_keep_above(window, config.always_on_top);
        gtk_window_set_keep_below(window, config.always_on_bottom);
        gtk_window_set_focus_on_map(window, config.focus);
        if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
        if (config.all_workspaces) gtk_window_stick(window);
        if (config.maximized) gtk_window_maximize(window);
        if (config.fullscreen) gtk_window_fullscreen(window);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(win->view));
        g_signal_connect(window, "delete-event", G_CALLBACK(&Desktop::on_delete), win.get());
        g_signal_connect(window, "destroy", G_CALLBACK(&Desktop::on_destroy), win.get());

        bridge_.window_opened(label);
        auto* raw = win.get();
        windows_[label] = std::move(win);
        webkit_web_view_load_uri(raw->view, url.c_str());
        if (config.visible) gtk_widget_show_all(raw->window);
    }

    void flush_events() {
        for (auto& [label, win] : windows_) {
            if (win->pending_events.empty()) continue;
            win->pending_events.back() = ']';
            const std::string script =
                "window.__PELLORIN__&&window.__PELLORIN__._deliver([" + win->pending_events + ");";
            win->pending_events.clear();
            webkit_web_view_evaluate_javascript(win->view, script.c_str(), static_cast<gssize>(script.size()),
                                                nullptr, nullptr, nullptr, nullptr, nullptr);
        }
    }

    void set_default_icon() {
        // A plain 32 x 32 mark so the window list shows something of ours.
        constexpr int size = 32;
        GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
        guchar* pixels = gdk_pixbuf_get_pixels(icon);
        const int stride = gdk_pixbuf_get_rowstride(icon);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                guchar* p = pixels + y * stride + x * 4;
                const bool ring = (x - 15.5) * (x - 15.5) + (y - 15.5) * (y - 15.5) < 14 * 14;
                p[0] = ring ? 0x14 : 0x0f;
                p[1] = ring ? 0xb8 : 0x17;
                p[2] = ring ? 0xa6 : 0x2a;
                p[3] = 0xff;
            }
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }

    // --- signal handlers ---

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
        auto* self = static_cast<Desktop*>(self_ptr);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        std::optional<host::Asset> asset;
        if (uri && self->context_.is_own_url(uri)) {
            const std::string_view target(uri + self->context_.origin().size());
            asset = host::load_asset(target);
        }
        if (!asset) {
            GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri ? uri : "");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        const gsize size = asset->body.size();
        auto* body = new std::string(std::move(asset->body));
        GBytes* bytes = g_bytes_new_with_free_func(body->data(), size,
                                                   [](gpointer p) { delete static_cast<std::string*>(p); }, body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    // Holds a page's pending reply until the host answers, on the main thread.
    struct PendingReply {
        WebKitScriptMessageReply* reply;
        JSCContext* js;
        PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
            : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
        ~PendingReply() {
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        }
        void send(const Answer& answer) {
            const Json envelope = answer.ok ? Json{{"ok", true}, {"value", answer.value}}
                                            : Json{{"ok", false}, {"error", answer.value}};
            JSCValue* result = jsc_value_new_string(js, envelope.dump().c_str());
            webkit_script_message_reply_return_value(reply, result);
            g_object_unref(result);
        }
    };

    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer win_ptr) {
        auto* win = static_cast<BrowserWindow*>(win_ptr);
        auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
        Done done = [pending](Answer answer) { pending->send(answer); };

        // Calls are taken from our own pages only.
        const char* page = webkit_web_view_get_uri(win->view);
        if (!g_desktop || !page || !g_desktop->context_.is_own_url(page)) {
            done(fail("calls are accepted only from the program's own pages"));
            return TRUE;
        }
        try {
            char* text = jsc_value_to_string(value);
            std::string message_text = text ? text : "null";
            g_free(text);
            auto parsed = json::parse_value_text(message_text);
            if (!parsed) throw std::runtime_error("not JSON");
            Json message = std::move(*parsed);
            g_desktop->bridge_.call(win->label, message.at("op").get<std::string>(), message.value("args", Json()),
                                    std::move(done));
        } catch (const std::exception& e) {
            done(fail(std::string("malformed host call: ") + e.what()));
        }
        return TRUE;
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self_ptr) {
        auto* self = static_cast<Desktop*>(self_ptr);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const std::string uri = webkit_uri_request_get_uri(request);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && self->context_.is_own_url(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // Downloads made by the page (blob: links with a download name).
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with("blob:")) {
            webkit_policy_decision_download(decision);
            return TRUE;
        }
        // Anything else would replace our page with foreign content: a link,
        // a dropped file, a new window. Outside links go through the opener.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer win_ptr) {
        auto* win = static_cast<BrowserWindow*>(win_ptr);
        if (event == WEBKIT_LOAD_COMMITTED && g_desktop) {
            g_desktop->bridge_.page_reset(win->label);
            win->pending_events.clear();
        }
    }

    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer win_ptr) {
        auto* win = static_cast<BrowserWindow*>(win_ptr);
        std::cerr << "page failed to load in window " << win->label << ": " << (uri ? uri : "") << ": "
                  << (error ? error->message : "") << std::endl;
        if (g_desktop) g_desktop->bridge_.page_reset(win->label);
        return FALSE;
    }

    static void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer win_ptr) {
        auto* win = static_cast<BrowserWindow*>(win_ptr);
        std::cerr << "the page of window " << win->label << " stopped" << std::endl;
        if (g_desktop) g_desktop->bridge_.page_reset(win->label);
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer win_ptr) {
        auto* win = static_cast<BrowserWindow*>(win_ptr);
        if (!g_desktop) return FALSE;
        return g_desktop->bridge_.close_requested(win->label) ? FALSE : TRUE;
    }

    static void on_destroy(GtkWidget*, gpointer win_ptr) {
        auto* win = static_cast<BrowserWindow*>(win_ptr);
        if (!g_desktop) return;
        const std::string label = win->label;
        auto node = g_desktop->windows_.extract(label);  // keeps the record alive until we return
        g_desktop->bridge_.window_closed(label);
        if (label == host::Bridge::kMainLabel && g_desktop->loop_running_) g_desktop->exit(0);
    }

    const host::AppContext& context_;
    const RunOptions& options_;
    MainQueue queue_;
    host::Bridge bridge_;
    WebKitWebContext* web_context_ = nullptr;
    std::map<std::string, std::unique_ptr<BrowserWindow>> windows_;
    std::atomic<bool> loop_running_{false};
    int exit_code_ = 0;
};

void DesktopApp::emit(const std::string& event, const Json& payload) {
    if (!g_desktop) return;  // no window yet, so no listener
    g_desktop->app_emit(event, payload);
}

void DesktopApp::exit(int code) {
    if (!g_desktop) {
        std::fflush(nullptr);
        _exit(code);
    }
    g_desktop->app_exit(code);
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

    const host::AppContext context = build_context();

    g_set_prgname("pellorin");
    if (!gtk_init_check(nullptr, nullptr)) stop_startup("error while running the application: cannot open display");
    g_set_application_name(context.product_name.c_str());

    Desktop desktop(context, *backend, options);
    g_desktop = &desktop;
    const int code = desktop.run_loop(*backend);
    // Worker threads of the back end never finish; the process ends here
    // with the code the application asked for.
    std::fflush(nullptr);
    _exit(code);
}

void request_main_window_close() {
    if (!g_desktop) return;
    if (GtkWidget* main = g_desktop->main_window()) gtk_window_close(GTK_WINDOW(main));
}

bool save_main_window_png(const std::string& path) {
    if (!g_desktop) return false;
    GtkWidget* main = g_desktop->main_window();
    if (!main) return false;
    GdkWindow* window = gtk_widget_get_window(main);
    if (!window) return false;
    GdkPixbuf* pixels =
        gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
    if (!pixels) return false;
    const bool saved = gdk_pixbuf_save(pixels, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixels);
    return saved;
}

}  // namespace pellorin::shell
