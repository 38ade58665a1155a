#pragma once
// Where a save dialog's answer puts the file, and what the shell must still
// ask or tell about it. Free of GTK, so both hosts and the tests share it.

#include <functional>
#include <string>

#include "app/backend.hpp"

namespace pellorin::host {

// What a path names now. Looked up without opening it (a named pipe would
// block the caller until a reader comes).
enum class PathKind { Missing, Folder, Other };  // Other: a file, a link, a pipe, ...
PathKind path_kind(const std::string& path);

// The save dialog's answer: the first filter's first extension is added when
// the chosen name has none (GTK does not do it).
std::string with_default_extension(const std::string& path, const app::Json& filters);

// The chosen name with its extension, and whether the user must still say
// yes before an entry there is replaced: the dialog asked about the name as
// typed, so a file found under the completed name was never asked about. A
// folder there is not replaced (the write fails with its reason).
struct SaveTarget {
    std::string path;
    bool ask_replace = false;
    bool operator==(const SaveTarget&) const = default;
};
SaveTarget save_target(const std::string& chosen, const app::Json& filters,
                       const std::function<PathKind(const std::string&)>& kind_of = path_kind);

// Why no file can be written at `path` (empty when it can), for a write that
// failed without saying why. Never blocks: only a regular file (or no entry)
// is opened, and without waiting. A file made to find out is removed again.
std::string write_failure(const std::string& path);

}  // namespace pellorin::host
