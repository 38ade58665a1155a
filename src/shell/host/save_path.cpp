#include "shell/host/save_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "core/regular_file.hpp"

namespace pellorin::host {

namespace fs = std::filesystem;

PathKind path_kind(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return PathKind::Missing;
    // A link, even to a folder, is asked about: a workspace save replaces
    // the link, an export writes the file it leads to.
    return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::Other;
}

std::string with_default_extension(const std::string& path, const app::Json& filters) {
    if (path.empty() || !filters.is_array() || filters.empty()) return path;
    const auto& extensions = filters[0].value("extensions", app::Json::array());
    if (!extensions.is_array() || extensions.empty() || !extensions[0].is_string()) return path;
    // Only with a name before it: ".json" alone is a hidden name without an
    // extension (as std::filesystem, and so the workspace list, reads it).
    const auto name = fs::path(path).filename().string();
    for (const auto& each : extensions) {
        const auto ext = each.is_string() ? each.get<std::string>() : std::string();
        if (ext == "*" || (!ext.empty() && name.size() > ext.size() + 1 && name.ends_with("." + ext))) return path;
    }
    const auto ext = extensions[0].get<std::string>();
    return ext.empty() ? path : path + "." + ext;
}

SaveTarget save_target(const std::string& chosen, const app::Json& filters,
                       const std::function<PathKind(const std::string&)>& kind_of) {
    SaveTarget target{with_default_extension(chosen, filters)};
    target.ask_replace = kind_of(target.path) == PathKind::Other;
    return target;
}

namespace {

// The end of the chain of links at `path` (which need not exist), or nothing
// with `error` set.
std::optional<fs::path> link_end(fs::path path, int& error) {
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        if (hops == 40) {
            error = ELOOP;
            return std::nullopt;
        }
        std::error_code ec;
        const fs::path next = fs::read_symlink(path, ec);
        if (ec) {
            error = ec.value();
            return std::nullopt;
        }
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
}

// A file of our own beside `target`, made afresh (never through a link).
int create_beside(const fs::path& target, fs::path& made) {
    static std::atomic<unsigned> count{0};
    for (;;) {
        made = target.parent_path() / (".pellorin-" + std::to_string(::getpid()) + "-" + std::to_string(count++));
        const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
}

// Writes `content` over the start of the file: the room it needs is taken
// first, so a full disk fails before a byte of the old file changes.
// `touched` tells whether an old byte may have changed. An old tail past
// the content is left for the caller to cut once the new bytes are on disk.
int overwrite(int fd, std::string_view content, std::size_t old_size, bool& touched) {
    if (content.size() > old_size && ::fallocate(fd, 0, 0, static_cast<off_t>(content.size())) != 0) {
        if (errno != EOPNOTSUPP && errno != ENOSYS) return errno;
        // A file system that reserves no room: the growth is written first.
        if (::lseek(fd, static_cast<off_t>(old_size), SEEK_SET) < 0) return errno;
        if (const int error = write_all(fd, content.substr(old_size))) return error;
        content = content.substr(0, old_size);
    }
    touched = true;
    if (::lseek(fd, 0, SEEK_SET) < 0) return errno;
    if (const int error = write_all(fd, content)) return error;
    return ::fsync(fd) != 0 ? errno : 0;
}

// Reads the first `size` bytes of the open file.
int read_start(int fd, std::size_t size, std::string& bytes) {
    bytes.resize(size);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;  // cut short since it was looked at
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Writes `content` into the open file itself. Whatever step fails, the old
// bytes (kept when the file may be read) and the old size are put back:
// taking room may fail part way and leave the file grown (ext4 keeps what
// it took), and cutting it back also gives back room taken past its end.
// Only the old bytes the content covers are held in memory, however big
// the file: its tail stays on disk until the new bytes are there too.
int write_in_place(int fd, bool readable, std::string_view content) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    const auto old_size = static_cast<std::size_t>(st.st_size);
    const bool shorter = content.size() < old_size;
    std::string old;
    if (readable) {
        if (const int error = read_start(fd, std::min(old_size, content.size()), old)) return error;
    }
    bool touched = false;
    int error = overwrite(fd, content, old_size, touched);
    if (!error && shorter && ::ftruncate(fd, static_cast<off_t>(content.size())) != 0) error = errno;
    if (error) {
        if (touched && readable && ::lseek(fd, 0, SEEK_SET) == 0) (void)write_all(fd, old);
        (void)!::ftruncate(fd, st.st_size);
        if (touched) (void)!::fsync(fd);
        return error;
    }
    // The tail is gone: a failure now is told, and the file holds the export.
    return shorter && ::fsync(fd) != 0 ? errno : 0;
}

// Writes `content` as a new file beside `target` and renames it onto it; the
// new file takes the owner and permissions of `old`, if any. Answers false
// when that cannot be (the folder is not ours to write, the owner cannot be
// kept), leaving nothing behind.
bool write_beside(const fs::path& target, const struct stat* old, std::string_view content, int& error) {
    fs::path temp;
    const int fd = create_beside(target, temp);
    if (fd < 0) {
        error = errno;
        return false;
    }
    bool kept = true;
    if (old) {
        (void)!::fchown(fd, old->st_uid, old->st_gid);
        ::fchmod(fd, old->st_mode & 07777);
        struct stat made {};
        kept = ::fstat(fd, &made) == 0 && made.st_uid == old->st_uid && made.st_gid == old->st_gid &&
               made.st_mode == old->st_mode;
    }
    error = kept ? write_all(fd, content) : 0;
    if (kept && !error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && kept && !error) error = errno;
    if (kept && !error && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (!kept || error) ::unlink(temp.c_str());
    return kept;
}

}  // namespace

std::string replace_file(const std::string& path, std::string_view content) {
    int error = 0;
    const auto target = link_end(path, error);
    if (!target) return std::strerror(error);
    struct stat old {};
    if (::stat(target->c_str(), &old) != 0) {
        if (errno == ENOENT) write_beside(*target, nullptr, content, error);
        else error = errno;
        return error ? std::strerror(error) : std::string();
    }
    // As GIO's replace does: the file there must be one the user may write
    // (no pipe or device is opened), and it is written in place when a new
    // file beside it would lose something: its other names (hard links),
    // its owner, or the folder takes no new file.
    if (S_ISDIR(old.st_mode)) return std::strerror(EISDIR);
    if (!S_ISREG(old.st_mode)) return "not a regular file";
    // Opened for reading too, to keep the old bytes for a failed write in
    // place; a file the user may only write is still written.
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    bool readable = true;
    int fd = ::open(target->c_str(), O_RDWR | flags);
    if (fd < 0 && errno == EACCES) {
        readable = false;
        fd = ::open(target->c_str(), O_WRONLY | flags);
    }
    if (fd < 0) return std::strerror(errno);
    if (::fstat(fd, &old) != 0) error = errno;
    else if (!S_ISREG(old.st_mode)) error = EINVAL;  // swapped since it was looked at
    else if (old.st_nlink > 1 || !write_beside(*target, &old, content, error)) error = write_in_place(fd, readable, content);
    ::close(fd);
    return error ? std::strerror(error) : std::string();
}

}  // namespace pellorin::host
