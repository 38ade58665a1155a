#pragma once
// Files the back end writes for the user are regular files, opened without
// blocking: a named pipe with no reader would hold the opening thread for
// good, one whose reader stops would hold every write, and a device or a
// socket is no place for a file's content.

#include <filesystem>
#include <stdexcept>

namespace pellorin {

// A path that names a named pipe, a device or a socket.
class NotRegularFile : public std::runtime_error {
public:
    explicit NotRegularFile(const std::filesystem::path& path);  // "Not a regular file: " and the quoted path
};

// Opens the file for writing, made when missing, with the extra open flags
// given (O_TRUNC, O_APPEND). Answers the descriptor; throws NotRegularFile,
// or std::system_error with the system's error (a folder: EISDIR).
int open_regular_for_writing(const std::filesystem::path& path, int flags);

}  // namespace pellorin
