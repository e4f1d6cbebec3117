/*
 * Answers a request path with a file from the table built into the executable. serve_embedded
 * tries the path and its fallbacks through find_embedded, unpacks the entry found and names its
 * content type from the entry's own path. The lookup is a binary search, so the table must stay
 * sorted by path in byte order.
 */
#include "shell/embedded.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>

namespace q::shell {

const EmbeddedFile* find_embedded(std::string_view path) {
  auto files = embedded_files();
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  return it != files.end() && it->path == path ? &*it : nullptr;
}

std::optional<std::string> decompress(const EmbeddedFile& file) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  size_t avail_in = file.size;
  const uint8_t* next_in = file.data;
  uint8_t buf[1 << 16];
  BrotliDecoderResult r;
  // The output comes in pieces of up to 64 KiB, and the loop goes on while the decoder has more to
  // give. Input that ends early stops it with a result other than success, and the partial output
  // is dropped.
  do {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::string mime_for(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  std::string ext;
  // A dot counts only after the last slash: "/v1.2/readme" has no extension and gets the default
  // type, while "/A.PNG" is looked up as "png".
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
    for (char c : path.substr(dot + 1)) ext += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  static const std::pair<const char*, const char*> types[] = {
      {"html", "text/html"},          {"htm", "text/html"},        {"css", "text/css"},
      {"js", "text/javascript"},      {"mjs", "text/javascript"},  {"json", "application/json"},
      {"wasm", "application/wasm"},   {"webp", "image/webp"},      {"png", "image/png"},
      {"jpg", "image/jpeg"},          {"jpeg", "image/jpeg"},      {"gif", "image/gif"},
      {"svg", "image/svg+xml"},       {"ico", "image/x-icon"},     {"woff2", "font/woff2"},
      {"woff", "font/woff"},          {"mp3", "audio/mpeg"},       {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},           {"mp4", "video/mp4"},        {"webm", "video/webm"},
      {"txt", "text/plain"},          {"mov", "video/quicktime"},  {"m4v", "video/mp4"},
      {"mkv", "video/x-matroska"},    {"3gp", "video/3gpp"},       {"avif", "image/avif"},
      {"bmp", "image/bmp"},
  };
  for (const auto& [e, t] : types)
    if (ext == e) return t;
  return "application/octet-stream";
}

std::optional<ServedFile> serve_embedded(std::string_view path) {
  std::string want = path.empty() || path == "/" ? "/index.html" : std::string(path);
  // Table paths start with a slash. A request for "settings" tries "/settings", "/settings.html",
  // "/settings/index.html" and at last "/index.html", so an unknown path gets the index page.
  if (want[0] != '/') want.insert(want.begin(), '/');
  const EmbeddedFile* f = find_embedded(want);
  if (!f) f = find_embedded(want + ".html");
  if (!f) f = find_embedded(want + "/index.html");
  if (!f) f = find_embedded("/index.html");
  if (!f) return std::nullopt;
  auto body = decompress(*f);
  if (!body) return std::nullopt;
  return ServedFile{std::string(f->path), mime_for(f->path), std::move(*body)};
}

}  // namespace q::shell
