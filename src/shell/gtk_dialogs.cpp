/*
 * Shows the system file choosers, message dialogs and a replace question without nested loops, and
 * reveals paths or opens URIs through GLib. Each operation moves its Done callback into a heap
 * object, and the GTK or GIO callback that receives the answer takes that object back and frees
 * it. The save flow chains the native chooser, host::save_target and the replace question. A no
 * reopens the chooser on the chosen name while the parent window still exists, and answers null
 * once that window is gone.
 */
#include "shell/gtk_dialogs.hpp"

#include <filesystem>
#include <functional>
#include <memory>

#include "shell/host/save_path.hpp"

namespace pellorin::shell {

using host::Done;
using host::fail;
using host::Json;
using host::ok;

namespace {

// Each extension becomes a glob, e.g. "csv" gives "*.csv" and "*" stays "*". Non-string extensions
// are skipped, and a missing or non-array filters value adds no filter.
void add_filters(GtkFileChooser* chooser, const Json& filters) {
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

// The response handler takes back ownership of the heap callback, reports whether the user
// accepted, and then releases the chooser, which the caller created and never frees itself.
void run_chooser(GtkFileChooserNative* chooser, ChooserDone done) {
    g_signal_connect(chooser, "response", G_CALLBACK((+[](GtkNativeDialog* dialog, int response, gpointer data) {
                         std::unique_ptr<ChooserDone> done(static_cast<ChooserDone*>(data));
                         (*done)(GTK_FILE_CHOOSER(dialog), response == GTK_RESPONSE_ACCEPT);
                         g_object_unref(dialog);
                     })),
                     new ChooserDone(std::move(done)));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// A window that may close while a dialog is up: get() is null once it is gone.
class WindowRef {
public:
    // The weak ref lives in a shared_ptr, so every copy of a lambda that holds this WindowRef
    // shares it, and it is cleared when the last copy goes.
    explicit WindowRef(GtkWindow* window)
        : had_window_(window != nullptr), ref_(new GWeakRef, [](GWeakRef* ref) {
              g_weak_ref_clear(ref);
              delete ref;
          }) {
        g_weak_ref_init(ref_.get(), window);
    }
    GtkWindow* get() const {
        auto* window = static_cast<GtkWindow*>(g_weak_ref_get(ref_.get()));
        if (window) g_object_unref(window);  // GTK holds a shown window
        return window;
    }
    // had_window_ separates "never had a parent" from "parent closed": with a null parent gone()
    // is false, so a no still reopens the chooser, unparented.
    bool gone() const { return had_window_ && !get(); }

private:
    bool had_window_;
    std::shared_ptr<GWeakRef> ref_;
};

// The question before a file is replaced, in GTK's own words and with its
// buttons. Closed without an answer, it is a no.
void ask_replace(GtkWindow* parent, const std::string& path, std::function<void(bool)> answer) {
    gchar* name = g_filename_display_basename(path.c_str());
    gchar* folder_path = g_path_get_dirname(path.c_str());
    gchar* folder = g_filename_display_basename(folder_path);
    auto* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                          "A file named \u201c%s\u201d already exists.  Do you want to replace it?", name);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog),
                                             "The file already exists in \u201c%s\u201d.  Replacing it will "
                                             "overwrite its contents.",
                                             folder);
    g_free(folder);
    g_free(folder_path);
    g_free(name);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
    GtkWidget* replace = gtk_dialog_add_button(GTK_DIALOG(dialog), "_Replace", GTK_RESPONSE_ACCEPT);
    gtk_style_context_add_class(gtk_widget_get_style_context(replace), "destructive-action");
    // Replace is the default response, so Enter answers yes.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    // The answer goes once the question is gone, also when its window closes it.
    struct Question {
        std::function<void(bool)> answer;
        bool replace = false;
    };
    auto* question = new Question{std::move(answer)};
    g_signal_connect(dialog, "response", G_CALLBACK((+[](GtkDialog* d, int response, gpointer data) {
                         static_cast<Question*>(data)->replace = response == GTK_RESPONSE_ACCEPT;
                         gtk_widget_destroy(GTK_WIDGET(d));
                     })),
                     question);
    // The destroy handler owns the Question: it frees it and answers with replace, which stays
    // false unless the Replace button set it.
    g_signal_connect(dialog, "destroy", G_CALLBACK((+[](GtkWidget*, gpointer data) {
                         std::unique_ptr<Question> question(static_cast<Question*>(data));
                         question->answer(question->replace);
                     })),
                     question);
    gtk_widget_show(dialog);
}

struct RevealRequest {
    std::string uri, folder_uri;
    Done done;
};

// Hands the Done to launch_uri and frees the request; both fallback paths of
// reveal_in_file_manager end here.
void open_folder(RevealRequest* request) {
    launch_uri(request->folder_uri, std::move(request->done));
    delete request;
}

}  // namespace

void show_open_dialog(GtkWindow* parent, const Json& options, Done done) {
    const bool folder = options.value("directory", false);
    const bool multiple = options.value("multiple", false);
    auto* chooser = gtk_file_chooser_native_new(
        options.value("title", std::string(folder ? "Select Folder" : "Open File")).c_str(), parent,
        folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    add_filters(GTK_FILE_CHOOSER(chooser), options.value("filters", Json::array()));
    if (auto dir = options.value("defaultPath", std::string()); !dir.empty())
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), dir.c_str());
    // Cancelled gives null; with multiple it gives an array of paths, possibly empty; otherwise it
    // gives the first path or an empty Json.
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

void show_save_dialog(GtkWindow* parent, const Json& options, Done done) {
    auto* chooser = gtk_file_chooser_native_new(options.value("title", std::string("Save File")).c_str(), parent,
                                                GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    // GTK's own question would be about the name as typed, which may not be
    // the file written: the one question comes once the final name is known.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), FALSE);
    add_filters(GTK_FILE_CHOOSER(chooser), options.value("filters", Json::array()));
    // A default path such as "/tmp/out.csv" opens the folder "/tmp" with "out.csv" typed in. A
    // bare file name sets only the name.
    if (auto proposed = options.value("defaultPath", std::string()); !proposed.empty()) {
        const std::filesystem::path path(proposed);
        if (path.has_parent_path())
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), path.parent_path().c_str());
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), path.filename().c_str());
    }
    run_chooser(chooser, [owner = WindowRef(parent), options, done](GtkFileChooser* fc, bool accepted) {
        char* name = accepted ? gtk_file_chooser_get_filename(fc) : nullptr;
        if (!name) return done(ok(nullptr));
        const std::string chosen = name;
        g_free(name);
        // host::save_target decides both the path to write and whether to ask, from the chosen
        // name and the filters.
        const auto target = host::save_target(chosen, options.value("filters", Json::array()));
        if (!target.ask_replace) return done(ok(target.path));
        // "No" goes back to choosing, as after GTK's own question.
        ask_replace(owner.get(), target.path, [owner, options, chosen, path = target.path, done](bool replace) {
            if (replace) return done(ok(path));
            // When the parent closed during the question, the save is cancelled instead of the
            // chooser being shown again.
            if (owner.gone()) return done(ok(nullptr));
            Json again = options;
            // The chooser reopens in the chosen folder with the chosen name, as the user left it.
            again["defaultPath"] = chosen;
            show_save_dialog(owner.get(), again, done);
        });
    });
}

void show_message_dialog(GtkWindow* parent, const Json& options, const std::string& buttons, Done done) {
    const auto kind = options.value("kind", std::string("info"));
    // kind picks error or warning. Any other kind is info for a single OK button and a question
    // for the other button sets. buttons "yesno" and "okcancel" map to their pairs, and anything
    // else gives OK alone.
    const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                                : kind == "warning" ? GTK_MESSAGE_WARNING
                                                    : (buttons == "ok" ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION);
    const GtkButtonsType button_set = buttons == "yesno"      ? GTK_BUTTONS_YES_NO
                                      : buttons == "okcancel" ? GTK_BUTTONS_OK_CANCEL
                                                              : GTK_BUTTONS_OK;
    auto* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, button_set, "%s",
                                          options.value("text", std::string()).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), options.value("title", std::string()).c_str());
    // Shown without a nested loop: the page never waits for the user.
    auto* state = new std::pair<Done, bool>(std::move(done), buttons != "ok");
    g_signal_connect(dialog, "response", G_CALLBACK((+[](GtkDialog* d, int response, gpointer data) {
                         std::unique_ptr<std::pair<Done, bool>> state(static_cast<std::pair<Done, bool>*>(data));
                         gtk_widget_destroy(GTK_WIDGET(d));
                         // With buttons "yesno", Yes answers true and No or closing answers false;
                         // with "ok" the answer is always null.
                         if (state->second)
                             state->first(ok(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK));
                         else
                             state->first(ok(nullptr));
                     })),
                     state);
    gtk_widget_show(dialog);
}

void reveal_in_file_manager(const std::string& path, Done done) {
    GFile* file = g_file_new_for_path(path.c_str());
    // A path that does not exist fails at once, without asking the file manager.
    if (!g_file_query_exists(file, nullptr)) {
        g_object_unref(file);
        return done(fail("path does not exist: " + path));
    }
    char* uri = g_file_get_uri(file);
    GFile* folder = g_file_get_parent(file);
    // A path with no parent, such as the root, uses its own URI as the folder to open.
    char* folder_uri = folder ? g_file_get_uri(folder) : g_strdup(uri);
    // The request copies both URIs, so the GLib strings can be freed right away.
    auto* request = new RevealRequest{uri, folder_uri, std::move(done)};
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
    // ShowItems takes the list of URIs and an empty startup id, with a 5000 ms timeout; any error
    // reply or timeout falls back to opening the folder.
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* request = static_cast<RevealRequest*>(data);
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

// The Done is moved to the heap and freed by the callback; a failure without an error message
// reports "cannot open".
void launch_uri(const std::string& uri, Done done) {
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

}  // namespace pellorin::shell
