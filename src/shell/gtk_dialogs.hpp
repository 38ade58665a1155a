#pragma once
// The system's own dialogs and handlers for the page bridge. None runs a
// nested loop: each shows itself and answers through done on the main
// thread once the user (or the system) has answered.

#include <string>

#include <gtk/gtk.h>

#include "shell/host/bridge.hpp"

namespace pellorin::shell {

// A path (or with "multiple" a list of paths), null when cancelled.
void show_open_dialog(GtkWindow* parent, const host::Json& options, host::Done done);
void show_save_dialog(GtkWindow* parent, const host::Json& options, host::Done done);
// buttons "ok" answers null; "yesno" and "okcancel" answer a boolean.
void show_message_dialog(GtkWindow* parent, const host::Json& options, const std::string& buttons, host::Done done);

// Shows the file selected in the file manager; without one, its folder opens
// in the default handler.
void reveal_in_file_manager(const std::string& path, host::Done done);
// Opens the URI in the system's default handler.
void launch_uri(const std::string& uri, host::Done done);

}  // namespace pellorin::shell
