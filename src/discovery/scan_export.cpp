#include "discovery/scan_export.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/regular_file.hpp"
#include "modbus/modbus_error.hpp"

namespace pellorin::discovery {

namespace {

// Fields are written as they are, without quoting: a comma inside an error
// text or the data list shifts the columns.
std::string to_csv(const CompleteScanResults& scan) {
    std::string out = "Target,Success,Response Time (ms),Error,Data\n";
    for (const auto& r : scan.results) {
        out += fmt::format("{},{},{},{},", r.target, r.success, r.response_time_ms, r.error.value_or(""));
        if (r.data) out += fmt::format("[{}]", fmt::join(*r.data, ", "));
        out += '\n';
    }
    return out;
}

}  // namespace

std::string export_scan_results(const CompleteScanResults& results, std::string_view format) {
    if (format == "json") return json::dump_pretty(json::write(results));
    if (format == "csv") return to_csv(results);
    throw std::invalid_argument("Unsupported export format");
}

void write_whole_file(const std::filesystem::path& path, std::string_view text) {
    int fd;
    try {
        fd = open_regular_for_writing(path, O_TRUNC);
    } catch (const std::system_error& e) {
        throw std::runtime_error(modbus::os_error_text(e.code().value()));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(modbus::os_error_text(errno));
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace pellorin::discovery
