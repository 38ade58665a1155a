#pragma once
// Paths as messages show them, and path texts as the file system takes them.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pellorin {

// The path between double quotes, with quotes, backslashes, control and
// invisible characters escaped and bytes that are not UTF-8 as \xNN.
std::string quoted_path(const std::filesystem::path& path);

// The path as UTF-8 text, each invalid byte sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

bool is_valid_utf8(std::string_view bytes);

// A path text the file system cannot take as it is.
class PathTextError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The file a path text names. Every path or file name that comes in as text
// passes through here before it reaches the file system: the system reads a
// name only up to a NUL, so a text holding one would name another file and
// is refused with a PathTextError naming it.
std::filesystem::path filesystem_path(std::string_view text);

}  // namespace pellorin
