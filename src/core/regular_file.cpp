#include "core/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "json/path_text.hpp"

namespace pellorin {

NotRegularFile::NotRegularFile(const std::filesystem::path& path)
    : std::runtime_error("Not a regular file: " + quoted_path(path)) {}

int open_regular_for_writing(const std::filesystem::path& path, int flags) {
    // Looked at first: opening a pipe that has a reader would succeed.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) throw NotRegularFile(path);
    // Still without blocking, and the opened file checked again: what stands
    // at the name may have changed meanwhile.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | flags, 0666);
    if (fd < 0) {
        const int err = errno;
        if (err == ENXIO) throw NotRegularFile(path);  // a pipe without a reader, or a socket
        throw std::system_error(err, std::system_category());
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw NotRegularFile(path);
    }
    return fd;
}

}  // namespace pellorin
