#include "shell/host/save_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    for (const auto& each : extensions) {
        const auto ext = each.is_string() ? each.get<std::string>() : std::string();
        if (ext == "*" || (!ext.empty() && path.ends_with("." + ext))) return path;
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

// Writes `content` into the open file itself. The room it needs is taken
// first, so a full disk fails before a byte of the old file changes.
int write_in_place(int fd, std::string_view content) {
    struct stat old {};
    if (::fstat(fd, &old) != 0) return errno;
    const auto old_size = static_cast<std::size_t>(old.st_size);
    if (content.size() > old_size && ::fallocate(fd, 0, 0, static_cast<off_t>(content.size())) != 0) {
        if (errno != EOPNOTSUPP && errno != ENOSYS) return errno;
        // A file system that reserves no room: the growth is written first,
        // and taken back if it does not fit, before any old byte changes.
        int error = ::lseek(fd, static_cast<off_t>(old_size), SEEK_SET) < 0 ? errno : write_all(fd, content.substr(old_size));
        if (!error && ::lseek(fd, 0, SEEK_SET) < 0) error = errno;
        if (error) {
            (void)!::ftruncate(fd, old.st_size);
            return error;
        }
        content = content.substr(0, old_size);
    }
    int error = write_all(fd, content);
    if (!error && content.size() < old_size && ::ftruncate(fd, static_cast<off_t>(content.size())) != 0) error = errno;
    if (!error && ::fsync(fd) != 0) error = errno;
    return error;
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
    const int fd = S_ISREG(old.st_mode) ? ::open(target->c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd < 0) return S_ISREG(old.st_mode) ? std::strerror(errno) : "not a regular file";
    if (::fstat(fd, &old) != 0) error = errno;
    else if (!S_ISREG(old.st_mode)) error = EINVAL;  // swapped since it was looked at
    else if (old.st_nlink > 1 || !write_beside(*target, &old, content, error)) error = write_in_place(fd, content);
    ::close(fd);
    return error ? std::strerror(error) : std::string();
}

}  // namespace pellorin::host
