#pragma once
// The program's GTK windows: each one a WebKit view showing one of our own
// pages through the pellorin:// scheme, the page bridge injected at document
// start, the page's calls taken through the view's own message handler. What
// a window's page and its GTK window report goes to WindowEvents.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/host/app_context.hpp"
#include "shell/host/bridge.hpp"

namespace pellorin::shell {

// On the main thread, from the signals of a window.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;
    // A call from one of our own pages: `op` with its arguments.
    virtual void page_call(const std::string& label, const std::string& op, const host::Json& args,
                           host::Done done) = 0;
    // A new page, a failed load or a crashed page.
    virtual void page_reset(const std::string& label) = 0;
    // The user asks to close the window; true lets it close now.
    virtual bool close_requested(const std::string& label) = 0;
    // The window is gone (its record already removed).
    virtual void window_destroyed(const std::string& label) = 0;
    // The page offers a file as a download: done gets the path it goes to,
    // or null to drop it.
    virtual void download_requested(const std::string& label, const std::string& file_name, host::Done done) = 0;
    // A download could not be written to `path` (or, unread, not saved as `path`).
    virtual void download_failed(const std::string& label, const std::string& path, const std::string& error) = 0;
};

// What every page gets besides the bridge (hooks of the smoke test).
struct PageOptions {
    std::string extra_script;  // runs after the bridge
    bool console_to_stdout = false;
};

class BrowserWindows {
public:
    // Registers our scheme (secure, CORS-enabled, served from the embedded
    // assets) with WebKit's default context and sets the default window icon.
    BrowserWindows(const host::AppContext& context, PageOptions page, WindowEvents& events);
    ~BrowserWindows();  // the GTK windows themselves end with the process

    void open(const std::string& label, const std::string& url, const host::WindowConfig& config);
    bool present(const std::string& label);
    GtkWindow* find(const std::string& label) const;  // nullptr when none

    // Events wait per window until flush_events hands each page its own in
    // one call. False when there is no such window.
    bool queue_event(const std::string& label, const std::string& event, const host::Json& payload);
    void flush_events();

    // Waits until the exports being written are done, for `limit` at most:
    // the program's end never cuts one short. From any thread.
    void finish_exports(std::chrono::seconds limit);

    // Runs the page's close hooks, then destroys the window.
    void close_after_hooks(const std::string& label);
    void destroy(const std::string& label);

private:
    struct Window;

    std::string page_script(const std::string& label) const;
    // Reads the file the page offers at `address`, asks where it goes and writes it there.
    void save_offered_file(const std::string& label, WebKitWebView* view, const std::string& address,
                           const std::string& name);
    void write_export(std::string label, std::string path, std::string content);

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr);
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self_ptr);
    static gboolean on_download_destination(WebKitDownload* download, char* suggested_name, gpointer self_ptr);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer win_ptr);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self_ptr);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer win_ptr);
    static void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer win_ptr);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer win_ptr);
    static void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer win_ptr);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer win_ptr);
    static void on_destroy(GtkWidget*, gpointer win_ptr);

    const host::AppContext& context_;
    PageOptions page_;
    WindowEvents& events_;
    WebKitWebContext* web_context_ = nullptr;
    std::map<std::string, std::unique_ptr<Window>> windows_;
    std::mutex exports_mutex_;
    std::condition_variable exports_done_;
    int exports_writing_ = 0;
};

// The top-level window of that label, from GTK's own list of windows.
GtkWindow* find_toplevel(const std::string& label);
// The label of one of the program's windows; nullptr for any other window.
const char* toplevel_label(GtkWindow* window);

}  // namespace pellorin::shell
