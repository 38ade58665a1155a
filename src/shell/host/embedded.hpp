#pragma once
// The files built into the program: the front end (Brotli-compressed, keyed
// by request path) and the host's own plain texts (configuration, scripts).

#include <cstddef>
#include <span>
#include <string_view>

namespace pellorin::host {

struct EmbeddedFile {
    std::string_view path;        // absolute request path, "/index.html"
    std::string_view compressed;  // Brotli stream
    std::size_t size;             // bytes once decompressed
};

struct EmbeddedText {
    std::string_view name;
    std::string_view text;
};

std::span<const EmbeddedFile> embedded_files();
std::span<const EmbeddedText> embedded_texts();

}  // namespace pellorin::host
