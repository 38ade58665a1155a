// The desktop program with two test hooks: an extra script in every page
// (it prints its findings to the console, which goes to standard output) and
// four signals: SIGRTMIN closes the main window as its close button does,
// SIGUSR2 saves the main window's pixels to the PNG path given, SIGWINCH
// answers an open file dialog with the name "smoke-save" as a user would
// and prints the titles of the program's windows; SIGRTMIN+1 takes the steps
// written in the file "smoke-steps" of the working folder (see take_steps);
// SIGRTMIN+2 ends a hold of page scripts (see arm_hold).
// SIGTERM, SIGINT and SIGHUP stay the program's own stop signals. SIGUSR1
// stays with WebKit: its JavaScript garbage collector suspends threads with
// it, and taking it over freezes the main loop at the next collection.
//
// usage: pellorin_smoke SCRIPT.js SCREENSHOT.png

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "shell/desktop.hpp"
#include "shell/gtk_windows.hpp"

// Last: Xlib's macros (None, True, Status) would clash with the headers above.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

// "WIDTHxHEIGHT page=P light=L": the share of pixels in the page's
// background colour (the theme's background, rgb(15, 19, 26)) and the
// number of light (text) pixels.
static std::string describe(const std::string& png) {
    GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    if (!image) return "unreadable";
    const int w = gdk_pixbuf_get_width(image), h = gdk_pixbuf_get_height(image);
    const int channels = gdk_pixbuf_get_n_channels(image), stride = gdk_pixbuf_get_rowstride(image);
    const guchar* pixels = gdk_pixbuf_get_pixels(image);
    long page = 0, light = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            if (p[0] == 15 && p[1] == 19 && p[2] == 26) ++page;
            if (p[0] > 180 && p[1] > 180 && p[2] > 180) ++light;
        }
    g_object_unref(image);
    std::ostringstream out;
    out << w << "x" << h << " page=" << (w > 0 && h > 0 ? double(page) / (double(w) * h) : 0.0) << " light=" << light;
    return out.str();
}

// "SMOKE windows A|B": the titles of the shown top-level windows, sorted.
static void print_window_titles() {
    std::set<std::string> titles;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it; it = it->next) {
        GtkWindow* window = GTK_WINDOW(it->data);
        const char* title = gtk_window_get_title(window);
        if (title && gtk_widget_get_visible(GTK_WIDGET(window))) titles.insert(title);
    }
    g_list_free(windows);
    std::string line;
    for (const auto& title : titles) line += (line.empty() ? "" : "|") + title;
    std::cout << "SMOKE windows " << line << std::endl;
}

// "dark=D light=L coloured=C": the shares of dark and light pixels
// (luminance under 80 and over 200 of 255) and the number of strongly
// coloured ones in a part of a window.
static std::string pixel_summary(GdkWindow* window, int x, int y, int w, int h) {
    GdkPixbuf* image = gdk_pixbuf_get_from_window(window, x, y, w, h);
    if (!image) return "unreadable";
    const int channels = gdk_pixbuf_get_n_channels(image), stride = gdk_pixbuf_get_rowstride(image);
    const guchar* pixels = gdk_pixbuf_get_pixels(image);
    long dark = 0, light = 0, coloured = 0;
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            const guchar* p = pixels + row * stride + col * channels;
            const double luminance = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
            if (luminance < 80) ++dark;
            if (luminance > 200) ++light;
            if (std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 80) ++coloured;
        }
    g_object_unref(image);
    std::ostringstream out;
    const double all = double(w) * h;
    out << "dark=" << dark / all << " light=" << light / all << " coloured=" << coloured;
    return out.str();
}

// "SMOKE window LABEL title TITLE": every title one of the program's
// windows shows, from the moment it is shown (a hook on "show", which a
// window emits as it is made, before its page can name it); and "SMOKE
// window LABEL loaded" once its page has loaded (a hook, which runs before
// the program's own handlers of the same signal).
static void print_title(GtkWindow* window) {
    const char* title = gtk_window_get_title(window);
    std::cout << "SMOKE window " << pellorin::shell::toplevel_label(window) << " title " << (title ? title : "")
              << std::endl;
}

static gboolean watch_titles(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
    GObject* shown = static_cast<GObject*>(g_value_get_object(&params[0]));
    if (!GTK_IS_WINDOW(shown) || !pellorin::shell::toplevel_label(GTK_WINDOW(shown)) ||
        g_object_get_data(shown, "smoke-watched"))
        return TRUE;
    g_object_set_data(shown, "smoke-watched", shown);
    print_title(GTK_WINDOW(shown));
    g_signal_connect(shown, "notify::title", G_CALLBACK(+[](GtkWindow* window, GParamSpec*, gpointer) {
                         print_title(window);
                     }),
                     nullptr);
    return TRUE;
}

static gboolean watch_loads(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
    if (g_value_get_enum(&params[1]) != WEBKIT_LOAD_FINISHED) return TRUE;
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(g_value_get_object(&params[0])));
    const char* label = GTK_IS_WINDOW(window) ? pellorin::shell::toplevel_label(GTK_WINDOW(window)) : nullptr;
    if (label) std::cout << "SMOKE window " << label << " loaded" << std::endl;
    return TRUE;
}

// The program's file dialog on the screen, nullptr while none is shown.
static GtkWidget* open_file_dialog() {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* chooser = nullptr;
    for (GList* w = windows; w; w = w->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) chooser = GTK_WIDGET(w->data);
    g_list_free(windows);
    return chooser;
}

// The name in the dialog's name field as the program proposed it. When the
// folder's listing ends after the field took the focus, as it may on a busy
// machine, GTK fills in what the listed names that start with it share
// beyond it, marked to be typed over: that part is GTK's, not the program's.
static std::string proposed_name(GtkEntry* field) {
    const char* text = gtk_entry_get_text(field);
    int start = 0, end = 0;
    if (gtk_editable_get_selection_bounds(GTK_EDITABLE(field), &start, &end) && start > 0 &&
        end == gtk_entry_get_text_length(field))
        return std::string(text, static_cast<const char*>(g_utf8_offset_to_pointer(text, start)));
    return text;
}

// Answers the save dialog, once it is on screen, as a user does: types the
// name (a path, relative ones from the folder the program runs in, no
// extension needed) into its name field and presses Save; an empty name
// cancels. Prints "SMOKE file-dialog" and what it did.
static void answer_file_dialog(const std::string& name) {
    GtkWidget* chooser = open_file_dialog();
    GtkWidget* field = chooser ? gtk_window_get_focus(GTK_WINDOW(chooser)) : nullptr;
    if (!GTK_IS_ENTRY(field)) {
        std::cout << "SMOKE file-dialog none" << std::endl;
        return;
    }
    const std::string title = gtk_window_get_title(GTK_WINDOW(chooser));
    const std::string proposed = proposed_name(GTK_ENTRY(field));
    if (name.empty()) {
        std::cout << "SMOKE file-dialog cancelled \"" << title << "\" proposed \"" << proposed << "\"" << std::endl;
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
        return;
    }
    gchar* here = g_get_current_dir();
    gchar* typed = g_path_is_absolute(name.c_str()) ? g_strdup(name.c_str()) : g_build_filename(here, name.c_str(), nullptr);
    gtk_entry_set_text(GTK_ENTRY(field), typed);
    g_free(typed);
    g_free(here);
    std::cout << "SMOKE file-dialog answered \"" << title << "\" proposed \"" << proposed << "\"" << std::endl;
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
}

// The program's question on the screen (a message dialog), nullptr while none is shown.
static GtkWidget* open_question() {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* question = nullptr;
    for (GList* w = windows; w; w = w->next)
        if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) question = GTK_WIDGET(w->data);
    g_list_free(windows);
    return question;
}

// The shown question's buttons, in the order GTK places them.
static std::vector<GtkWidget*> question_buttons(GtkWidget* question) {
    std::vector<GtkWidget*> buttons;
    for (int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_NO, GTK_RESPONSE_OK, GTK_RESPONSE_YES, GTK_RESPONSE_ACCEPT})
        if (GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(question), response)) buttons.push_back(b);
    return buttons;
}

// Prints "SMOKE question TEXT | SECONDARY [BUTTON] ..." for the shown
// question ("SMOKE question none" while none is shown).
static void print_question() {
    GtkWidget* question = open_question();
    if (!question) {
        std::cout << "SMOKE question none" << std::endl;
        return;
    }
    gchar *text = nullptr, *secondary = nullptr;
    g_object_get(question, "text", &text, "secondary-text", &secondary, nullptr);
    std::cout << "SMOKE question " << (text ? text : "") << " | " << (secondary ? secondary : "");
    for (GtkWidget* b : question_buttons(question)) std::cout << " [" << gtk_button_get_label(GTK_BUTTON(b)) << "]";
    std::cout << std::endl;
    g_free(text);
    g_free(secondary);
}

// Clicks the shown question's button labelled `label` (its mnemonic mark
// left out); prints "SMOKE reply LABEL" or "SMOKE reply none".
static void reply_to_question(const std::string& label) {
    GtkWidget* question = open_question();
    GtkWidget* pressed = nullptr;
    if (question)
        for (GtkWidget* b : question_buttons(question))
            if ("_" + label == gtk_button_get_label(GTK_BUTTON(b))) pressed = b;
    std::cout << "SMOKE reply " << (pressed ? label : "none") << std::endl;
    if (pressed) gtk_button_clicked(GTK_BUTTON(pressed));
}

// The open drop-down list of a select: a shown pop-up window that is not a tooltip.
static GtkWidget* open_list_window() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it; it = it->next) {
        GtkWindow* window = GTK_WINDOW(it->data);
        if (gtk_window_get_window_type(window) == GTK_WINDOW_POPUP && gtk_widget_get_mapped(GTK_WIDGET(window)) &&
            !g_str_equal(G_OBJECT_TYPE_NAME(window), "GtkTooltipWindow"))
            found = GTK_WIDGET(window);
    }
    g_list_free(windows);
    return found;
}

// The steps of the file "smoke-steps", one a line, as a user takes them on
// the screen; X and Y are page coordinates of the main window:
//   click X Y             a real mouse click (through the X server)
//   wheel X Y N           N turns of the mouse wheel at (X, Y), up when N is negative
//   key NAME              a press and release of the key with that X keysym name (Tab, Return)
//   look NAME X Y W H     prints "SMOKE look NAME dark=D light=L coloured=C" for that part of the window
//   list                  prints "SMOKE list WxH dark=D light=L coloured=C" for the open drop-down list
//                         ("SMOKE list none" while none is open)
//   dialog                prints "SMOKE dialog WxH dark=D light=L coloured=C" for the shown file dialog
//                         ("SMOKE dialog none" while none is shown)
//   save NAME / cancel    answers the shown file dialog (see answer_file_dialog)
//   question              prints the shown question (see print_question)
//   reply LABEL           clicks a button of the shown question (see reply_to_question)
//   screen PNG            saves the whole screen, every window on it, to PNG
// and then prints "SMOKE steps-taken".
static void take_steps() {
    GtkWindow* main = pellorin::shell::find_toplevel("main");
    GdkWindow* window = main ? gtk_widget_get_window(GTK_WIDGET(main)) : nullptr;
    Display* display = window ? gdk_x11_display_get_xdisplay(gdk_window_get_display(window)) : nullptr;
    const auto point_at = [&](int x, int y) {
        int left = 0, top = 0;
        gdk_window_get_origin(window, &left, &top);
        XTestFakeMotionEvent(display, -1, left + x, top + y, CurrentTime);
    };
    const auto press = [&](unsigned button) {
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
        XFlush(display);
    };
    std::ifstream steps("smoke-steps");
    std::string line;
    while (window && std::getline(steps, line)) {
        std::istringstream words(line);
        std::string step, name;
        int x = 0, y = 0, w = 0, h = 0;
        words >> step;
        if (step == "click" && words >> x >> y) {
            point_at(x, y);
            press(1);
        } else if (step == "wheel" && words >> x >> y >> w) {
            point_at(x, y);
            for (int turn = 0; turn < std::abs(w); ++turn) press(w < 0 ? 4 : 5);
        } else if (step == "key" && words >> name) {
            const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name.c_str()));
            XTestFakeKeyEvent(display, code, True, CurrentTime);
            XTestFakeKeyEvent(display, code, False, CurrentTime);
            XFlush(display);
        } else if (step == "look" && words >> name >> x >> y >> w >> h) {
            std::cout << "SMOKE look " << name << " " << pixel_summary(window, x, y, w, h) << std::endl;
        } else if (step == "list" || step == "dialog") {
            GtkWidget* shown = step == "list" ? open_list_window() : open_file_dialog();
            if (!shown) {
                std::cout << "SMOKE " << step << " none" << std::endl;
                continue;
            }
            const int sw = gtk_widget_get_allocated_width(shown), sh = gtk_widget_get_allocated_height(shown);
            std::cout << "SMOKE " << step << " " << sw << "x" << sh << " "
                      << pixel_summary(gtk_widget_get_window(shown), 0, 0, sw, sh) << std::endl;
        } else if (step == "save" && words >> name) {
            answer_file_dialog(name);
        } else if (step == "cancel") {
            answer_file_dialog("");
        } else if (step == "question") {
            print_question();
        } else if (step == "reply" && words >> name) {
            reply_to_question(name);
        } else if (step == "screen" && words >> name) {
            GdkWindow* root = gdk_get_default_root_window();
            GdkPixbuf* image = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                          gdk_window_get_height(root));
            const bool saved = image && gdk_pixbuf_save(image, name.c_str(), "png", nullptr, nullptr);
            if (image) g_object_unref(image);
            std::cout << "SMOKE screen " << (saved ? name : "failed") << std::endl;
        }
    }
    std::cout << "SMOKE steps-taken" << std::endl;
}

// A page's emit of "smoke-held" holds back the page scripts (the shell's
// event deliveries) handed to WebKit after its answer until SIGRTMIN+2: the
// page sees the answer with every event handed over before it, and none
// handed over after. The two WebKit calls below stand in for WebKit's own
// (the program's calls of them reach these first) and pass on to them.
enum class Hold { none, armed, holding };
static Hold g_hold = Hold::none;
static std::vector<std::function<void()>> g_held_scripts;

template <typename F>
static F* webkit_own(const char* name) {
    static F* own = reinterpret_cast<F*>(dlsym(RTLD_NEXT, name));
    return own;
}

extern "C" void webkit_script_message_reply_return_value(WebKitScriptMessageReply* reply, JSCValue* value) {
    webkit_own<void(WebKitScriptMessageReply*, JSCValue*)>("webkit_script_message_reply_return_value")(reply, value);
    if (g_hold == Hold::armed) g_hold = Hold::holding;
}

extern "C" void webkit_web_view_evaluate_javascript(WebKitWebView* view, const char* script, gssize length,
                                                    const char* world, const char* source_uri,
                                                    GCancellable* cancellable, GAsyncReadyCallback callback,
                                                    gpointer data) {
    using Own = void(WebKitWebView*, const char*, gssize, const char*, const char*, GCancellable*,
                     GAsyncReadyCallback, gpointer);
    Own* own = webkit_own<Own>("webkit_web_view_evaluate_javascript");
    // The deliveries run in the page's own world and want no result.
    if (g_hold != Hold::holding || world || source_uri || callback)
        return own(view, script, length, world, source_uri, cancellable, callback, data);
    g_object_ref(view);
    g_held_scripts.push_back([=, text = std::string(script, length < 0 ? std::strlen(script) : length)] {
        own(view, text.c_str(), static_cast<gssize>(text.size()), nullptr, nullptr, cancellable, nullptr, nullptr);
        g_object_unref(view);
    });
}

static void end_hold() {
    g_hold = Hold::none;
    for (auto& script : std::exchange(g_held_scripts, {})) script();
}

static gboolean arm_hold(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
    char* message = jsc_value_to_string(JSC_VALUE(g_value_get_object(&params[1])));
    if (message && g_str_has_prefix(message, R"({"op":"event.emit","args":{"event":"smoke-held")"))
        g_hold = Hold::armed;
    g_free(message);
    return TRUE;
}

// The real-time signals, which GLib's signal sources do not take: their
// handler hands each to the main loop through a pipe.
static int g_control_pipe[2];

static void pass_control(int sig) {
    const int saved_errno = errno;
    const char offset = static_cast<char>(sig - SIGRTMIN);
    (void)!write(g_control_pipe[1], &offset, 1);
    errno = saved_errno;
}

static gboolean take_control(gint fd, GIOCondition, gpointer) {
    char offset = 0;
    if (read(fd, &offset, 1) != 1) return G_SOURCE_CONTINUE;
    if (offset == 0) pellorin::shell::request_main_window_close();
    if (offset == 1) take_steps();
    if (offset == 2) end_hold();
    return G_SOURCE_CONTINUE;
}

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
    // Caught from the start, so that one sent early waits in the pipe rather than ending the program.
    if (pipe2(g_control_pipe, O_CLOEXEC) != 0) return 2;
    struct sigaction control {};
    control.sa_handler = pass_control;
    control.sa_flags = SA_RESTART;
    sigaction(SIGRTMIN, &control, nullptr);
    sigaction(SIGRTMIN + 1, &control, nullptr);
    sigaction(SIGRTMIN + 2, &control, nullptr);
    options.on_started = [] {
        g_signal_add_emission_hook(g_signal_lookup("show", GTK_TYPE_WIDGET), 0, watch_titles, nullptr, nullptr);
        g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, watch_loads, nullptr,
                                   nullptr);
        g_signal_add_emission_hook(
            g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER), 0,
            arm_hold, nullptr, nullptr);
        g_unix_fd_add(g_control_pipe[0], G_IO_IN, take_control, nullptr);
        g_unix_signal_add(SIGUSR2, +[](gpointer) -> gboolean {
            const bool saved = pellorin::shell::save_main_window_png(screenshot);
            std::cout << "SMOKE screenshot " << (saved ? describe(screenshot) : "failed") << std::endl;
            return G_SOURCE_CONTINUE;
        }, nullptr);
        g_unix_signal_add(SIGWINCH, +[](gpointer) -> gboolean {
            answer_file_dialog("smoke-save");
            print_window_titles();
            return G_SOURCE_CONTINUE;
        }, nullptr);
    };
    return pellorin::shell::run(options);
}
