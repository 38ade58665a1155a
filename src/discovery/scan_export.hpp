#pragma once
// A finished unit-id or address scan as JSON or CSV text.

#include <filesystem>
#include <string>
#include <string_view>

#include "models/scan_records.hpp"

namespace pellorin::discovery {

// format "json" (the whole record, pretty) or "csv" (one line per result);
// anything else throws std::invalid_argument("Unsupported export format").
std::string export_scan_results(const CompleteScanResults& results, std::string_view format);

// Replaces the file's content with text; throws std::runtime_error with the
// system's text, or "Not a regular file: " and the quoted path (a named pipe,
// a device) without waiting.
void write_whole_file(const std::filesystem::path& path, std::string_view text);

}  // namespace pellorin::discovery
