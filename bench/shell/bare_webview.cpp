// Anchor for the start-up benchmark: a bare WebKitGTK window loading the
// same embedded page from memory, without back end or bridge (a stub that
// answers every call with null stands in for it, so the front end starts as
// it does in the program). Prints the page's first paint and the moment the
// welcome screen is painted (epoch ms) and exits.
//
// With --static it is the anchor of the idle benchmark instead: a window of
// the same size showing a static page (no script, no animation) until it is
// ended. With --page FILE it shows that HTML file (the floor of the live
// window benchmark), drawn as the program draws, printing what its script
// posts to "bench" as "BENCH ..." lines, until it is ended.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <iostream>
#include <string>

#include "shell/host/assets.hpp"

namespace {

// A stand-in bridge (every call answers null, every listen a no-op), then the
// two timings: the first frame, and the frame after the welcome heading exists.
const char* const kPageScript = R"JS(
(() => {
  const none = () => Promise.resolve(null);
  const handle = { label: 'main', once() {}, setFocus: none, close: none, destroy: none,
                   onCloseRequested: () => Promise.resolve(() => {}) };
  window.__PELLORIN__ = {
    invoke: none,
    event: { listen: () => Promise.resolve(() => {}), emit: none },
    dialog: { open: none, save: none, message: none, ask: none, confirm: none },
    opener: { openUrl: none, revealItemInDir: none },
    webviewWindow: { create: () => handle },
    window: { getCurrent: () => handle },
  };
  const post = (line) => window.webkit.messageHandlers.bench.postMessage(line);
  const now = () => (performance.timeOrigin + performance.now()).toFixed(1);
  requestAnimationFrame(() => requestAnimationFrame(() => post('first-paint-epoch-ms ' + now())));
  const shown = () => [...document.querySelectorAll('h1')].some((h) => h.textContent === 'Welcome to Pellorin');
  const painted = () => requestAnimationFrame(() => requestAnimationFrame(() => post('welcome-epoch-ms ' + now())));
  const watch = () => {
    if (shown()) return painted();
    new MutationObserver((_, observer) => {
      if (shown()) { observer.disconnect(); painted(); }
    }).observe(document.documentElement, { childList: true, subtree: true });
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watch);
  else watch();
})();
)JS";

const char* const kStaticPage = R"HTML(<!doctype html>
<html style="background:#0f131a;color:#f8fafc;font-family:sans-serif">
<body style="margin:0;display:flex;height:100vh">
<aside style="width:320px;background:#181d25"><h2 style="margin:16px">Pellorin</h2></aside>
<main style="flex:1;text-align:center;padding:40px">
<h1>Welcome to Pellorin</h1>
<p>Connect to your ModbusTCP devices and start monitoring in real-time</p>
</main></body></html>)HTML";

int show_static_page() {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 900);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kStaticPage, nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

// A page's post to "bench", printed as a line; true for the start-up anchor's last one.
bool print_posted(WebKitJavascriptResult* result) {
    char* line = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::cout << "BENCH " << line << std::endl;
    const bool last = std::string(line).rfind("welcome-epoch-ms", 0) == 0;
    g_free(line);
    return last;
}

int show_page_file(const char* path) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "bench");
    g_signal_connect(content, "script-message-received::bench",
                     G_CALLBACK((+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                         print_posted(result);
                     })),
                     nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 900);
    // Drawn as the program draws its window: without compositing.
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "settings", settings, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    GFile* file = g_file_new_for_commandline_arg(path);
    char* uri = g_file_get_uri(file);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    g_object_unref(file);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc > 1 && std::string(argv[1]) == "--static") return show_static_page();
    if (argc > 2 && std::string(argv[1]) == "--page") return show_page_file(argv[2]);
    WebKitWebContext* context = webkit_web_context_get_default();
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "pellorin");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "pellorin");
    webkit_web_context_register_uri_scheme(
        context, "pellorin",
        [](WebKitURISchemeRequest* request, gpointer) {
            const std::string uri = webkit_uri_scheme_request_get_uri(request);
            auto asset = pellorin::host::load_asset(uri.substr(std::string("pellorin://app").size()));
            if (!asset) {
                GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
                webkit_uri_scheme_request_finish_error(request, e);
                g_error_free(e);
                return;
            }
            GBytes* bytes = g_bytes_new(asset->body.data(), asset->body.size());
            GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
            webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset->body.size()),
                                             asset->mime.c_str());
            g_object_unref(stream);
            g_bytes_unref(bytes);
        },
        nullptr, nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_add_script(content, webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                                           nullptr, nullptr));
    webkit_user_content_manager_register_script_message_handler(content, "bench");
    g_signal_connect(content, "script-message-received::bench",
                     G_CALLBACK((+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                         if (print_posted(result)) gtk_main_quit();
                     })),
                     nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 900);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "pellorin://app/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
