/*
 * Turns a finished scan into export text and writes text to disk. export_scan_results emits the
 * record's JSON, pretty-printed, or the hand-built CSV. write_whole_file opens the path through
 * open_regular_file, refusing anything that is not a regular file. It then writes until every byte
 * is out, closing the descriptor on both return and throw.
 */
#include "discovery/scan_export.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/regular_file.hpp"
#include "json/path_text.hpp"
#include "modbus/modbus_error.hpp"

namespace pellorin::discovery {

namespace {

// Fields are written as they are, without quoting: a comma inside an error
// text or the data list shifts the columns.
std::string to_csv(const CompleteScanResults& scan) {
    // The header fixes five columns, matching the five fields of each row.
    std::string out = "Target,Success,Response Time (ms),Error,Data\n";
    for (const auto& r : scan.results) {
        // fmt writes bools as true and false; a missing error leaves that column empty.
        out += fmt::format("{},{},{},{},", r.target, r.success, r.response_time_ms, r.error.value_or(""));
        // A missing data list leaves the last column empty; present, it reads like [1, 0].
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
    // O_TRUNC discards existing content before any byte is written.
    const auto opened = open_regular_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (opened.not_regular) throw std::runtime_error("Not a regular file: " + quoted_path(path));
    if (opened.error) throw std::runtime_error(modbus::os_error_text(opened.error));
    const int fd = opened.fd;
    // Closing in a destructor covers both the normal exit and each throw below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    while (!text.empty()) {
        // write may take fewer bytes than asked; the loop sends the rest.
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            // A write interrupted by a signal is retried, not reported.
            if (errno == EINTR) continue;
            throw std::runtime_error(modbus::os_error_text(errno));
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace pellorin::discovery
