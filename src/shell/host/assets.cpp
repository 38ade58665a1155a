/*
 * Finds embedded front-end files by request path and returns them decompressed, with a content
 * type chosen by extension. A table from path to file is built on first use and reused after that.
 * Each load_asset call decompresses its file again with Brotli.
 */
#include "shell/host/assets.hpp"

#include <brotli/decode.h>

#include <stdexcept>
#include <unordered_map>

#include "shell/host/embedded.hpp"

namespace pellorin::host {

namespace {

// Built once, on the first call, and shared by every later lookup.
const std::unordered_map<std::string_view, const EmbeddedFile*>& index() {
    static const auto table = [] {
        std::unordered_map<std::string_view, const EmbeddedFile*> map;
        for (const auto& file : embedded_files()) map.emplace(file.path, &file);
        return map;
    }();
    return table;
}

// The buffer is sized to the recorded original size, so the decoder cannot write past it. A
// shorter result is also rejected, which means a file must decode to exactly file.size bytes.
std::string decompress(const EmbeddedFile& file) {
    std::string out(file.size, '\0');
    size_t size = out.size();
    const auto result =
        BrotliDecoderDecompress(file.compressed.size(), reinterpret_cast<const uint8_t*>(file.compressed.data()),
                                &size, reinterpret_cast<uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != file.size)
        throw std::runtime_error("corrupt embedded file " + std::string(file.path));
    return out;
}

}  // namespace

std::string_view request_path(std::string_view target) {
    // Example: "index.html?v=2#top" gives "index.html". With neither character present,
    // find_first_of returns npos and the whole target is kept.
    return target.substr(0, target.find_first_of("?#"));
}

std::string mime_for(std::string_view path) {
    static const std::unordered_map<std::string_view, std::string_view> types = {
        {".html", "text/html"},      {".js", "text/javascript"},  {".mjs", "text/javascript"},
        {".css", "text/css"},        {".svg", "image/svg+xml"},   {".json", "application/json"},
        {".map", "application/json"}, {".txt", "text/plain"},     {".png", "image/png"},
        {".jpg", "image/jpeg"},      {".ico", "image/x-icon"},    {".webp", "image/webp"},
        {".woff", "font/woff"},      {".woff2", "font/woff2"},    {".wasm", "application/wasm"},
    };
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // The dot must come after the last slash, so "v1.2/readme" has no extension. Matching is
    // case-sensitive, so ".PNG" also falls back to octet-stream.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        if (auto it = types.find(path.substr(dot)); it != types.end()) return std::string(it->second);
    }
    return "application/octet-stream";
}

bool is_text_mime(std::string_view mime) {
    return mime.starts_with("text/") || mime == "image/svg+xml" || mime == "application/json";
}

std::optional<Asset> load_asset(std::string_view target) {
    const auto path = request_path(target);
    const auto it = index().find(path);
    if (it == index().end()) return std::nullopt;
    Asset asset{decompress(*it->second), mime_for(path), {}};
    asset.content_type = is_text_mime(asset.mime) ? asset.mime + "; charset=utf-8" : asset.mime;
    return asset;
}

std::vector<std::string> asset_paths() {
    std::vector<std::string> paths;
    for (const auto& file : embedded_files()) paths.emplace_back(file.path);
    return paths;
}

std::string_view embedded_text(std::string_view name) {
    for (const auto& text : embedded_texts())
        if (text.name == name) return text.text;
    throw std::out_of_range("no embedded text " + std::string(name));
}

}  // namespace pellorin::host
