/*
 * Creates and runs the program's WebKit windows on GTK. Each window gets a view that loads pages
 * from the program's own URI scheme, with a bridge script injected and a message handler through
 * which page calls reach the host's WindowEvents and are answered through PendingReply. Events for
 * a page are queued per window and sent as one script batch, flushed before each call's answer so
 * the page sees them first. Navigation stays on the program's own pages. Blob downloads are
 * intercepted, read back from the page and, once the host picks a path, written on a worker thread
 * that finish_exports can wait for.
 */
#include "shell/gtk_windows.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>
#include <optional>
#include <string_view>

#include "json/node.hpp"
#include "shell/host/assets.hpp"
#include "shell/host/save_path.hpp"
#include "shell/input_order.hpp"

namespace pellorin::shell {

using host::Answer;
using host::Done;
using host::fail;
using host::Json;

namespace {

// The name under which pages post calls; on_script_message is connected with this same word as the
// signal's detail, so both must match.
constexpr const char* kHandlerName = "pellorin";
// The label is stored on the GTK window itself, so find_toplevel and toplevel_label work from the
// window alone, without a BrowserWindows.
constexpr const char* kLabelKey = "pellorin-label";  // a GTK window's label, for find_toplevel

void set_default_icon() {
    // A plain 32 x 32 mark so the window list shows something of ours.
    constexpr int size = 32;
    // An RGBA pixbuf with 8 bits per channel, so each pixel takes 4 bytes, matching the x * 4 step
    // below.
    GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
    guchar* pixels = gdk_pixbuf_get_pixels(icon);
    // Rows may be padded, so the row offset uses the pixbuf's rowstride rather than size * 4.
    const int stride = gdk_pixbuf_get_rowstride(icon);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            guchar* p = pixels + y * stride + x * 4;
            // A pixel is inside when its distance from the centre (15.5, 15.5) is under 14. For
            // example, (15, 15) gives 0.5 < 196 and is inside, while (0, 0) gives 480.5 and is
            // outside.
            const bool ring = (x - 15.5) * (x - 15.5) + (y - 15.5) * (y - 15.5) < 14 * 14;
            p[0] = ring ? 0x14 : 0x0f;
            p[1] = ring ? 0xb8 : 0x17;
            p[2] = ring ? 0xa6 : 0x2a;
            p[3] = 0xff;
        }
    // GTK keeps its own reference to the default icon, so the local one is dropped right after.
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
}

// Holds a page's pending reply until the host answers, on the main thread.
struct PendingReply {
    // Both references are taken in the constructor and released in the destructor, so the reply
    // stays usable however long the host takes to answer.
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    }
    // The answer is moved in, not copied: a full traffic log is a tree of
    // some 100,000 values, and a copy of it was built on the main thread.
    void send(Answer answer) {
        Json envelope = Json::object();
        envelope["ok"] = answer.ok;
        // The envelope is {"ok":true,"value":...} on success or {"ok":false,"error":...} on
        // failure. It reaches the page as one JSON string, not as a JavaScript object.
        envelope[answer.ok ? "value" : "error"] = std::move(answer.value);
        JSCValue* result = jsc_value_new_string(js, envelope.dump().c_str());
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
    }
};

}  // namespace

// One record per open window, owned by windows_ and keyed by label. Signal handlers get a raw
// pointer to it, so it must outlive the GTK window's signals; on_destroy sees to that.
struct BrowserWindows::Window {
    BrowserWindows* owner = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::unique_ptr<InputOrder> input_order;
    // Each item is a JSON array followed by a comma. flush_events turns the trailing comma into
    // the closing bracket.
    std::string pending_events;  // "[name,payload]," items not yet handed to the page
    bool title_follows_page = false;
    bool page_loaded = false;  // the page's own <title> shows only once its scripts have run
};

BrowserWindows::BrowserWindows(const host::AppContext& context, PageOptions page, WindowEvents& events)
    : context_(context), page_(std::move(page)), events_(events) {
    // Every view shares this default context, so the one scheme handler and download handler, both
    // given this object, serve all windows.
    web_context_ = webkit_web_context_get_default();
    auto* security = webkit_web_context_get_security_manager(web_context_);
    // The scheme is marked secure and CORS-enabled in the security manager before its request
    // handler is registered.
    webkit_security_manager_register_uri_scheme_as_secure(security, context_.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, context_.scheme.c_str());
    webkit_web_context_register_uri_scheme(web_context_, context_.scheme.c_str(), &BrowserWindows::on_scheme_request,
                                           this, nullptr);
    g_signal_connect(web_context_, "download-started", G_CALLBACK(&BrowserWindows::on_download_started), this);
    set_default_icon();
}

BrowserWindows::~BrowserWindows() = default;

std::string BrowserWindows::page_script(const std::string& label) const {
    std::string transport(host::embedded_text("webkit_transport.js"));
    const auto at = transport.find("@LABEL@");
    // 7 is the length of "@LABEL@". The label goes in as a JSON string literal, so a label main
    // becomes "main" with quotes, and any quotes or backslashes in it are escaped.
    transport.replace(at, 7, Json(label).dump());
    std::string script = transport + "\n" + std::string(host::embedded_text("bridge.js")) + "\n" +
                         std::string(host::embedded_text("page_hooks.js")) + "\n" +
                         std::string(host::embedded_text("input_order.js"));
    if (!page_.extra_script.empty()) script += "\n" + page_.extra_script;
    return script;
}

void BrowserWindows::open(const std::string& label, const std::string& url, const host::WindowConfig& config) {
    auto win = std::make_unique<Window>();
    win->owner = this;
    win->label = label;

    // Each view has its own content manager, so a call names its window.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The injection allow-list only matches the program's origin, so the bridge never enters a
    // foreign page, even one reached by error.
    const std::string own_pages = context_.origin() + "/*";
    const char* allow[] = {own_pages.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(page_script(label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // A null world name puts the handler in the page's default script world, where the injected
    // bridge runs.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::pellorin",
                     G_CALLBACK(&BrowserWindows::on_script_message), win.get());

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, config.javascript);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (page_.console_to_stdout) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    // Drawn without compositing: where the display has no GPU (virtual
    // machines, remote desktops, Xvfb) compositing runs in software and
    // recomposes the whole window on every frame of the smallest animation;
    // drawing without it repaints only what changed.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // The view takes its own references to the content manager and settings, so the local ones are
    // released once InputOrder has been built from them.
    win->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                             "user-content-manager", content, "settings", settings, nullptr));
    win->input_order = std::make_unique<InputOrder>(win->view, content);
    g_object_unref(content);
    g_object_unref(settings);
    g_signal_connect(win->view, "decide-policy", G_CALLBACK(&BrowserWindows::on_decide_policy), this);
    // Returning null from "create" refuses every new view the page asks for.
    g_signal_connect(win->view, "create", G_CALLBACK((+[](WebKitWebView*, WebKitNavigationAction*, gpointer) {
                         return static_cast<GtkWidget*>(nullptr);  // no pop-ups of the page's own
                     })),
                     nullptr);
    g_signal_connect(win->view, "load-changed", G_CALLBACK(&BrowserWindows::on_load_changed), win.get());
    win->title_follows_page = config.title_follows_page;
    // The title handler is connected only when the page's title should replace the configured one.
    // on_load_changed checks the same flag.
    if (win->title_follows_page)
        g_signal_connect(win->view, "notify::title", G_CALLBACK(&BrowserWindows::on_title_changed), win.get());
    g_signal_connect(win->view, "load-failed", G_CALLBACK(&BrowserWindows::on_load_failed), win.get());
    g_signal_connect(win->view, "web-process-terminated", G_CALLBACK(&BrowserWindows::on_web_process_gone), win.get());

    win->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* window = GTK_WINDOW(win->window);
    // The copied label is freed with g_free when the window object is finalized.
    g_object_set_data_full(G_OBJECT(window), kLabelKey, g_strdup(label.c_str()), g_free);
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
    g_signal_connect(window, "delete-event", G_CALLBACK(&BrowserWindows::on_delete), win.get());
    g_signal_connect(window, "destroy", G_CALLBACK(&BrowserWindows::on_destroy), win.get());

    // The record is stored under its label before the load starts, so lookups by label or view
    // during loading find it. raw is kept because win is empty after the move.
    auto* raw = win.get();
    windows_[label] = std::move(win);
    webkit_web_view_load_uri(raw->view, url.c_str());
    // A window configured as not visible stays hidden until present or another caller shows it.
    if (config.visible) gtk_widget_show_all(raw->window);
}

// Returns false for an unknown label; otherwise it raises and focuses the window.
bool BrowserWindows::present(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    gtk_window_present(GTK_WINDOW(it->second->window));
    return true;
}

GtkWindow* BrowserWindows::find(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : GTK_WINDOW(it->second->window);
}

// Events are only collected here, nothing reaches the page until flush_events. Returns false when
// no window has that label.
bool BrowserWindows::queue_event(const std::string& label, const std::string& event, const Json& payload) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    it->second->pending_events += Json::array({event, payload}).dump();
    it->second->pending_events += ',';
    return true;
}

void BrowserWindows::flush_events() {
    for (auto& [label, win] : windows_) {
        if (win->pending_events.empty()) continue;
        // The trailing comma becomes the closing bracket. For example, ["a",1],["b",2], becomes
        // _deliver([["a",1],["b",2]]);, one array holding every pair.
        win->pending_events.back() = ']';
        // The guard makes a page without the bridge drop the batch instead of throwing.
        const std::string script = "window.__PELLORIN__&&window.__PELLORIN__._deliver([" + win->pending_events + ");";
        // The queue is cleared before the script is sent. The result is never awaited, so a failed
        // delivery is not retried.
        win->pending_events.clear();
        webkit_web_view_evaluate_javascript(win->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }
}

// The page's close hook runs first; the window is destroyed when the hook finishes, whether it
// returned, threw or failed to run.
void BrowserWindows::close_after_hooks(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    struct Closing {
        BrowserWindows* self;
        std::string label;
    };
    webkit_web_view_call_async_javascript_function(
        it->second->view, "return window.__PELLORIN__._closeRequested();", -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
            // The heap Closing is owned and freed here. It carries its own copy of the label, not
            // a reference to the record.
            std::unique_ptr<Closing> closing(static_cast<Closing*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (value) g_object_unref(value);
            g_clear_error(&error);
            // destroy looks the label up again, so a window that went away while the hook ran is
            // simply skipped.
            closing->self->destroy(closing->label);
        },
        new Closing{this, label});
}

// The record is not removed here; gtk_widget_destroy emits "destroy", and on_destroy removes it.
void BrowserWindows::destroy(const std::string& label) {
    auto it = windows_.find(label);
    if (it != windows_.end()) gtk_widget_destroy(it->second->window);
}

// --- signal handlers ---

void BrowserWindows::on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<BrowserWindows*>(self_ptr);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<host::Asset> asset;
    // Only URLs of the program's origin are served. The origin prefix is cut off, so the asset is
    // looked up by the path that follows it.
    if (uri && self->context_.is_own_url(uri)) {
        const std::string_view target(uri + self->context_.origin().size());
        asset = host::load_asset(target);
    }
    if (!asset) {
        // Foreign URLs and unknown assets both end as a not-found error naming the URI.
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri ? uri : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The size is read before the body is moved out of the asset.
    const gsize size = asset->body.size();
    auto* body = new std::string(std::move(asset->body));
    GBytes* bytes =
        g_bytes_new_with_free_func(body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    // no-store keeps WebKit from caching the asset, so each load reads it from load_asset again.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Downloads the page offers (the chart's exports) go where the user says,
// written by our own code: WebKit's writer reports every failure as a
// cancelled load, and removes what stood at the name, even a link of the
// user's. WebKit's download only names the file and its address; the bytes
// are read from the page, at once (it releases the address a while later).
void BrowserWindows::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self_ptr) {
    // Each download gets its own destination handler, which takes it over before WebKit writes
    // anything.
    g_signal_connect(download, "decide-destination", G_CALLBACK(&BrowserWindows::on_download_destination), self_ptr);
}

gboolean BrowserWindows::on_download_destination(WebKitDownload* download, char* suggested_name, gpointer self_ptr) {
    auto* self = static_cast<BrowserWindows*>(self_ptr);
    WebKitWebView* view = webkit_download_get_web_view(download);
    // The blob address is copied from the request before the download is cancelled.
    const std::string address = webkit_uri_request_get_uri(webkit_download_get_request(download));
    webkit_download_cancel(download);
    // The download is matched to its window by view. If no open window holds that view, nothing is
    // saved.
    const auto it = std::find_if(self->windows_.begin(), self->windows_.end(),
                                 [view](const auto& entry) { return entry.second->view == view; });
    if (it != self->windows_.end())
        self->save_offered_file(it->first, view, address, suggested_name ? suggested_name : "");
    // TRUE tells WebKit the destination has been handled, so no other handler is asked.
    return TRUE;
}

namespace {

// The page's bytes at `address` (a blob: address of its own), as a data: URL.
// It runs in a script world of ours: the page's policy lets its own scripts
// fetch nothing but its files, and the page's code cannot reach this one.
constexpr const char* kReadOffered = R"(
const blob = await (await fetch(address)).blob();
return await new Promise((resolve, reject) => {
  const reader = new FileReader();
  reader.onload = () => resolve(reader.result);
  reader.onerror = () => reject(reader.error);
  reader.readAsDataURL(blob);
});)";
// The script world in which kReadOffered runs.
constexpr const char* kExportWorld = "pellorin-export";

// The bytes of the data: URL the read answered; false with `failure` set when there are none.
bool offered_bytes(WebKitWebView* view, GAsyncResult* result, std::string& bytes, std::string& failure) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(view, result, &error);
    char* text = value ? jsc_value_to_string(value) : nullptr;
    // A data URL holds its payload after the first comma, and everything after that comma is
    // decoded as base64. Without a comma the read is treated as failed.
    const char* comma = text ? std::strchr(text, ',') : nullptr;
    if (comma) {
        gsize size = 0;
        guchar* decoded = g_base64_decode(comma + 1, &size);
        bytes.assign(reinterpret_cast<const char*>(decoded), size);
        g_free(decoded);
    } else {
        // The engine's error message is used when there is one; otherwise a generic text.
        failure = error ? error->message : "the page offered no data";
    }
    g_free(text);
    if (value) g_object_unref(value);
    g_clear_error(&error);
    return comma != nullptr;
}

struct OfferedFile {
    BrowserWindows* windows;
    std::string label, name;
};

struct ExportWrite {
    BrowserWindows* windows;
    std::string label, path, content, error;
};

}  // namespace

// Reads the blob back from the page, asks the host where to put it, then hands the bytes to
// write_export.
void BrowserWindows::save_offered_file(const std::string& label, WebKitWebView* view, const std::string& address,
                                       const std::string& name) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    // The address is passed as a named argument, which the function body sees as the variable
    // address, so it is never spliced into the script text.
    g_variant_dict_insert(&arguments, "address", "s", address.c_str());
    webkit_web_view_call_async_javascript_function(
        view, kReadOffered, -1, g_variant_dict_end(&arguments), kExportWorld, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<OfferedFile> offered(static_cast<OfferedFile*>(data));
            BrowserWindows* self = offered->windows;
            std::string content, failure;
            if (!offered_bytes(WEBKIT_WEB_VIEW(source), result, content, failure))
                return self->events_.download_failed(offered->label, offered->name, failure);
            self->events_.download_requested(
                offered->label, offered->name,
                [self, label = offered->label, content = std::move(content)](Answer answer) mutable {
                    // Only a string answer is a chosen path. A refusal or a null (cancelled)
                    // answer drops the bytes without writing.
                    if (answer.ok && answer.value.is_string())
                        self->write_export(label, answer.value.get<std::string>(), std::move(content));
                });
        },
        new OfferedFile{this, label, name});
}

// On a worker thread: a slow or stuck disk never holds the windows.
void BrowserWindows::write_export(std::string label, std::string path, std::string content) {
    {
        // The count rises before the task starts, so a finish_exports called right after this
        // still waits for the write.
        std::lock_guard lock(exports_mutex_);
        ++exports_writing_;
    }
    auto* write = new ExportWrite{this, std::move(label), std::move(path), std::move(content), {}};
    GTask* task = g_task_new(
        nullptr, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer self_ptr) {
            // The completion callback runs in the main context the task was created in, and it
            // reports only failures, this time with the path.
            auto* write = static_cast<ExportWrite*>(g_task_get_task_data(G_TASK(result)));
            if (!write->error.empty())
                static_cast<BrowserWindows*>(self_ptr)->events_.download_failed(write->label, write->path, write->error);
        },
        this);
    // ExportWrite belongs to the task and is deleted with it, after both the worker and the
    // callback are done with it.
    g_task_set_task_data(task, write, [](gpointer data) { delete static_cast<ExportWrite*>(data); });
    g_task_run_in_thread(task, +[](GTask* task, gpointer, gpointer data, GCancellable*) {
        auto* write = static_cast<ExportWrite*>(data);
        // Nothing may leave the worker thread (it would end the program):
        // any failure is told as the export's.
        try {
            // replace_file returns an empty string on success and the error text otherwise, which
            // is why write->error is checked for emptiness.
            write->error = host::replace_file(write->path, write->content);
        } catch (const std::bad_alloc&) {
            write->error = std::strerror(ENOMEM);
        } catch (const std::exception& e) {
            write->error = e.what();
        }
        BrowserWindows* self = write->windows;
        {
            std::lock_guard lock(self->exports_mutex_);
            // The count drops in the worker, before the main-thread callback has reported any
            // failure of this write.
            --self->exports_writing_;
        }
        self->exports_done_.notify_all();
        g_task_return_boolean(task, TRUE);
    });
    // Only this caller's reference is dropped; the running task keeps the GTask alive until it
    // completes.
    g_object_unref(task);
}

// Blocks until no export is being written or until limit has passed, and returns the same way in
// both cases.
void BrowserWindows::finish_exports(std::chrono::seconds limit) {
    std::unique_lock lock(exports_mutex_);
    exports_done_.wait_for(lock, limit, [this] { return exports_writing_ == 0; });
}

gboolean BrowserWindows::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                           gpointer win_ptr) {
    auto* win = static_cast<Window*>(win_ptr);
    // Shared so that every copy of done refers to one reply, which is released when the last copy
    // goes.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    // Events queued before the answer go out first: the page runs the two in
    // the order they were sent.
    Done done = [pending, owner = win->owner](Answer answer) {
        owner->flush_events();
        pending->send(std::move(answer));
    };

    // Calls are taken from our own pages only.
    const char* page = webkit_web_view_get_uri(win->view);
    // The check uses the view's current URI, so calls from a window that has been led to another
    // origin are refused with an error, not ignored.
    if (!page || !win->owner->context_.is_own_url(page)) {
        done(fail("calls are accepted only from the program's own pages"));
        return TRUE;
    }
    try {
        char* text = jsc_value_to_string(value);
        std::string message_text = text ? text : "null";
        g_free(text);
        auto parsed = json::parse_value_text(message_text);
        // The message must parse as JSON with a string "op". A missing "args" becomes a null Json,
        // and any other problem is caught and answered as a malformed call.
        if (!parsed) throw std::runtime_error("not JSON");
        Json message = std::move(*parsed);
        win->owner->events_.page_call(win->label, message.at("op").get<std::string>(), message.value("args", Json()),
                                      std::move(done));
    } catch (const std::exception& e) {
        done(fail(std::string("malformed host call: ") + e.what()));
    }
    // TRUE in every path tells WebKit that a reply is, or will be, given through done.
    return TRUE;
}

gboolean BrowserWindows::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer self_ptr) {
    auto* self = static_cast<BrowserWindows*>(self_ptr);
    // Response decisions are left to WebKit's default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string uri = webkit_uri_request_get_uri(request);
    // Only plain navigations to the program's own URLs are allowed. A new-window action is ignored
    // below, even for an own URL.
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

void BrowserWindows::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer win_ptr) {
    auto* win = static_cast<Window*>(win_ptr);
    // A new page has taken over. The host forgets the old page, events queued for it are dropped,
    // and the title waits until this page has loaded.
    if (event == WEBKIT_LOAD_COMMITTED) {
        win->owner->events_.page_reset(win->label);
        win->pending_events.clear();
        win->page_loaded = false;
        win->input_order->page_reset();
    } else if (event == WEBKIT_LOAD_FINISHED) {
        win->page_loaded = true;
        // The title is applied here as well, since notify::title may have fired while page_loaded
        // was still false.
        if (win->title_follows_page) on_title_changed(view, nullptr, win);
    }
}

void BrowserWindows::on_title_changed(WebKitWebView* view, GParamSpec*, gpointer win_ptr) {
    auto* win = static_cast<Window*>(win_ptr);
    const char* title = webkit_web_view_get_title(view);
    // An empty or missing title leaves the window's current title in place.
    if (win->page_loaded && win->window && title && *title) gtk_window_set_title(GTK_WINDOW(win->window), title);
}

gboolean BrowserWindows::on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer win_ptr) {
    auto* win = static_cast<Window*>(win_ptr);
    std::cerr << "page failed to load in window " << win->label << ": " << (uri ? uri : "") << ": "
              << (error ? error->message : "") << std::endl;
    // A failed load is reported to the host as a page reset. FALSE lets WebKit's own failure
    // handling go on.
    win->owner->events_.page_reset(win->label);
    return FALSE;
}

void BrowserWindows::on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer win_ptr) {
    auto* win = static_cast<Window*>(win_ptr);
    std::cerr << "the page of window " << win->label << " stopped" << std::endl;
    win->input_order->page_reset();
    // The input order state and the host's view of the page are reset, because the page's scripts
    // are gone.
    win->owner->events_.page_reset(win->label);
}

gboolean BrowserWindows::on_delete(GtkWidget*, GdkEvent*, gpointer win_ptr) {
    auto* win = static_cast<Window*>(win_ptr);
    // The host decides: returning FALSE lets GTK destroy the window, while TRUE keeps it open.
    return win->owner->events_.close_requested(win->label) ? FALSE : TRUE;
}

void BrowserWindows::on_destroy(GtkWidget*, gpointer win_ptr) {
    auto* win = static_cast<Window*>(win_ptr);
    BrowserWindows* self = win->owner;
    const std::string label = win->label;
    // The node keeps the record alive while the host is told, after which it is freed on return.
    // The label is copied first because the host receives it after the record is out of windows_.
    auto node = self->windows_.extract(label);  // keeps the record alive until we return
    self->events_.window_destroyed(label);
}

// Searches every GTK toplevel for the label tag, so it finds any window that open has tagged,
// without a BrowserWindows.
GtkWindow* find_toplevel(const std::string& label) {
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it && !found; it = it->next) {
        const auto* tag = static_cast<const char*>(g_object_get_data(G_OBJECT(it->data), kLabelKey));
        if (tag && label == tag) found = GTK_WINDOW(it->data);
    }
    // Only the list nodes are freed; the windows in it were not referenced by the call.
    g_list_free(windows);
    return found;
}

// Null for a window that open did not create.
const char* toplevel_label(GtkWindow* window) {
    return static_cast<const char*>(g_object_get_data(G_OBJECT(window), kLabelKey));
}

}  // namespace pellorin::shell
