#pragma once
// Serving the embedded front end: request path to decompressed bytes and
// content type. Both hosts (desktop and test host) answer pages through this.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellorin::host {

struct Asset {
    std::string body;
    std::string mime;          // "text/javascript"
    std::string content_type;  // mime plus "; charset=utf-8" for text
};

// The path part of a request target: drops the query and fragment.
std::string_view request_path(std::string_view target);

// Mime type and whether it is text, by the file's extension.
std::string mime_for(std::string_view path);
bool is_text_mime(std::string_view mime);

// Looks up and decompresses one file per call; nothing when unknown.
std::optional<Asset> load_asset(std::string_view target);

// The request paths of every embedded file.
std::vector<std::string> asset_paths();

// A plain text built into the program (configuration, bridge scripts).
std::string_view embedded_text(std::string_view name);

}  // namespace pellorin::host
