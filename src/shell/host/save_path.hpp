#pragma once
// Where a save dialog's answer puts the file, what the shell must still ask
// about it, and how an export is written there. Free of GTK, so both hosts
// and the tests share it.

#include <functional>
#include <string>
#include <string_view>

#include "app/backend.hpp"

namespace pellorin::host {

// What a path names now. Looked up without opening it (a named pipe would
// block the caller until a reader comes).
enum class PathKind { Missing, Folder, Other };  // Other: a file, a link, a pipe, ...
PathKind path_kind(const std::string& path);

// The save dialog's answer: the first filter's first extension is added
// unless the chosen name already ends in one of that filter's extensions
// (GTK does not do it). A dot of the name's own ("plant.v2", "Run 1.5 bar")
// is no extension: the file must be one the dialog's filter shows. The
// match is exact, as the filter's pattern and the workspace list match:
// "plant.JSON" becomes "plant.JSON.json". A name that is only the
// extension (".json") has none, as for the workspace list: ".json.json".
std::string with_default_extension(const std::string& path, const app::Json& filters);

// The chosen name with its extension, and whether the user must still say
// yes before an entry there is replaced. The file dialog asks nothing itself
// (it would ask about the name as typed, which may not be the file written):
// the one question is about the file that will be written. A folder there
// is not replaced (the write fails with its reason).
struct SaveTarget {
    std::string path;
    bool ask_replace = false;
    bool operator==(const SaveTarget&) const = default;
};
SaveTarget save_target(const std::string& chosen, const app::Json& filters,
                       const std::function<PathKind(const std::string&)>& kind_of = path_kind);

// Writes `content` as the file at `path`, the way GIO's replace does: a
// file there must be one the user may write; it is replaced by a new file
// made beside it and renamed onto it once whole, so a failed write leaves it
// as it was and no part of the new file behind. A file with other names
// (hard links), of another owner, or in a folder that takes no new file is
// written in place, its room taken first; a failure there puts its old
// bytes and size back (all but a failure to sync the cut of a longer old
// file's tail, the last step, once the export is on disk). A link is followed (the file it leads to is written,
// the link stays); what the name leads to must be a regular file or nothing
// (no folder, pipe or device is replaced or opened).
// Answers the system's reason for a failure, empty on success.
std::string replace_file(const std::string& path, std::string_view content);

}  // namespace pellorin::host
