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
    if (path.empty() || std::filesystem::path(path).has_extension()) return path;
    if (!filters.is_array() || filters.empty()) return path;
    const auto& extensions = filters[0].value("extensions", app::Json::array());
    if (!extensions.is_array() || extensions.empty() || !extensions[0].is_string()) return path;
    const auto ext = extensions[0].get<std::string>();
    if (ext.empty() || ext == "*") return path;
    return path + "." + ext;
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

}  // namespace

std::string replace_file(const std::string& path, std::string_view content) {
    int error = 0;
    const auto target = link_end(path, error);
    if (!target) return std::strerror(error);
    struct stat old {};
    const bool replaces = ::stat(target->c_str(), &old) == 0;
    if (replaces && S_ISDIR(old.st_mode)) return std::strerror(EISDIR);
    if (replaces && !S_ISREG(old.st_mode)) return "not a regular file";

    fs::path temp;
    const int fd = create_beside(*target, temp);
    if (fd < 0) return std::strerror(errno);
    if (replaces) ::fchmod(fd, old.st_mode & 07777);  // the file keeps its permissions
    error = write_all(fd, content);
    if (!error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && ::rename(temp.c_str(), target->c_str()) != 0) error = errno;
    if (!error) return {};
    ::unlink(temp.c_str());
    return std::strerror(error);
}

}  // namespace pellorin::host
