#pragma once
// Opening a file the program appends to or copies without ever blocking on
// it: a FIFO or a device would block the open, or every write once it is
// full, while the caller holds its service's lock.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace pellorin {

struct OpenedRegularFile {
    int fd = -1;
    int error = 0;             // errno of a failed open or fstat
    bool not_regular = false;  // the path is there but is no regular file (error 0 then)
};

// open(2) with O_NONBLOCK and O_CLOEXEC added; what was opened is then checked
// itself (not its path again) and closed unless it is a regular file. For a
// regular file O_NONBLOCK changes nothing, so it stays set.
inline OpenedRegularFile open_regular_file(const std::filesystem::path& path, int flags, mode_t mode = 0666) {
    OpenedRegularFile opened;
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    struct stat info {};
    if (fd < 0) {
        const int error = errno;
        // A FIFO without a reader refuses a write-only opening with ENXIO.
        if (error == ENXIO && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) opened.not_regular = true;
        else opened.error = error;
        return opened;
    }
    if (::fstat(fd, &info) != 0) opened.error = errno;
    else if (!S_ISREG(info.st_mode)) opened.not_regular = true;
    if (opened.error || opened.not_regular) ::close(fd);
    else opened.fd = fd;
    return opened;
}

}  // namespace pellorin
