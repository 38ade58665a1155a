#include "core/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pellorin {

OpenedRegularFile open_regular_file(const std::filesystem::path& path, int flags, mode_t mode) {
    OpenedRegularFile opened;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        opened.not_regular = true;
        return opened;
    }
    // Still without blocking, and the opened file checked again: what stands
    // at the name may have changed meanwhile.
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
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

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace pellorin
