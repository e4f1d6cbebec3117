// The front end compiled into the executable: brotli-compressed files by path, served to every
// window from the app origin. Nothing of the front end is read from disk at run time.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace q::shell {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/assets/main-XXXXXXXX.js"
  const unsigned char* data;  // brotli
  size_t size;
};

// Every embedded file, sorted by path (generated at build time).
std::span<const EmbeddedFile> embedded_files();

// Exact lookup; nullptr when the path is not in the table.
const EmbeddedFile* find_embedded(std::string_view path);

// The decompressed bytes, or nothing when the stored bytes are damaged.
std::optional<std::string> decompress(const EmbeddedFile& file);

// The content type served for a path, by its extension.
std::string mime_for(std::string_view path);

struct ServedFile {
  std::string path;  // the table entry that answered
  std::string mime;
  std::string body;
};

// What a request for `path` (already percent-decoded, no query) gets: the file itself, else the
// path + ".html", else the path + "/index.html", else "/index.html". "/" and "" mean
// "/index.html". Nothing only when the table holds no index page.
std::optional<ServedFile> serve_embedded(std::string_view path);

}  // namespace q::shell
