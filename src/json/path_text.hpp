#pragma once
// Paths as messages show them.

#include <filesystem>
#include <string>
#include <string_view>

namespace pellorin {

// The path between double quotes, with quotes, backslashes, control and
// invisible characters escaped and bytes that are not UTF-8 as \xNN.
std::string quoted_path(const std::filesystem::path& path);

// The path as UTF-8 text, each invalid byte sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

bool is_valid_utf8(std::string_view bytes);

}  // namespace pellorin
