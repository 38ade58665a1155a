#include "shell/host/save_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace pellorin::host {

PathKind path_kind(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return PathKind::Missing;
    // A link, even to a folder, is an entry a write replaces.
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
    target.ask_replace = target.path != chosen && kind_of(target.path) == PathKind::Other;
    return target;
}

std::string write_failure(const std::string& path) {
    // Whatever is not a regular file is refused before it is opened: a
    // named pipe without a reader would block the window's thread.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
        if (!S_ISREG(st.st_mode)) return "not a regular file";
    }
    // O_NONBLOCK: an entry swapped for a pipe since the look fails at once.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0644);
    const bool made = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    if (made) ::unlink(path.c_str());
    return {};
}

}  // namespace pellorin::host
