#pragma once
// Files the back end writes or copies for the user are regular files, opened
// without blocking: a named pipe with no reader would hold the opening thread
// for good, one whose reader stops would hold every write (and the lock of
// the service that writes), and a device or a socket is no place for a
// file's content.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace pellorin {

struct OpenedRegularFile {
    int fd = -1;
    int error = 0;             // errno of a failed open or fstat
    bool not_regular = false;  // the path is there but is no regular file (error 0 then)
};

// open(2) with O_NONBLOCK and O_CLOEXEC added. What stands at the path is
// looked at first (a device is never opened), and what was opened is checked
// again and closed unless it is a regular file. For a regular file O_NONBLOCK
// changes nothing, so it stays set. A folder keeps the system's EISDIR.
OpenedRegularFile open_regular_file(const std::filesystem::path& path, int flags, mode_t mode = 0666);

// Writes all of the bytes; answers 0 or errno.
int write_all(int fd, std::string_view bytes);

}  // namespace pellorin
