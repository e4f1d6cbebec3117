// The page's only way to a speech-to-text server on this computer: 127.0.0.1, a few ports, a
// few paths. Anything else is refused before a connection is made.
#include <algorithm>
#include <array>
#include <string_view>

#include "common/text.h"
#include "voicekey/voicekey.h"

namespace q::voicekey {

namespace {

constexpr std::array<uint16_t, 5> kPorts = {8000, 8080, 2022, 9000, 10301};
constexpr std::array<std::string_view, 6> kPaths = {
    "/", "/v1/models", "/api/v1/models", "/v1/audio/transcriptions", "/api/v1/audio/transcriptions", "/inference"};
// Equals the 10485760 bytes spelled out in the truncation message below; change the two together.
constexpr size_t kTextCap = 10 * 1024 * 1024;

}  // namespace

// Port and path must each match a listed value exactly. "/v1/models/" or "/v1/models?x=1" is
// refused, because the whole string is compared.
bool local_stt_allowed(uint16_t port, const std::string& path) {
  return std::find(kPorts.begin(), kPorts.end(), port) != kPorts.end() &&
         std::find(kPaths.begin(), kPaths.end(), std::string_view(path)) != kPaths.end();
}

Reply local_stt_request(uint16_t port, const std::string& path, const std::optional<std::string>& wav,
                        const std::optional<std::string>& model) {
  if (!local_stt_allowed(port, path)) return shell::fail("not allowed");
  HttpRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(port) + path;
  req.max_body = kTextCap;
  // No recording means a short GET, and any model given is ignored. A recording makes it a
  // multipart POST with a minute to finish.
  if (!wav) {
    req.timeout_ms = 2000;
  } else {
    std::vector<std::pair<std::string, std::string>> fields;
    if (model) fields.emplace_back("model", *model);
    fields.emplace_back("response_format", "json");
    req.post = true;
    req.body = voice_multipart_body(fields, *wav);
    req.headers.push_back(std::string("Content-Type: multipart/form-data; boundary=") + kMultipartBoundary);
    req.timeout_ms = 60000;
  }
  const auto res = http_send(req);
  // The order of these checks picks the message. An error status wins even if its body broke off;
  // then comes a good status with a broken body, and last an exchange that got no status.
  if (res.status >= 400)
    return shell::fail("HTTP status " + std::to_string(res.status) + " for url (" + req.url + ")");
  if (!res.answered && res.status > 0) return shell::fail("error reading response body: " + res.error);
  if (!res.answered) return shell::fail("error sending request for url (" + req.url + "): " + res.error);
  if (res.truncated) return shell::fail("error reading response body: larger than 10485760 bytes");
  // The text becomes a JSON string, and the JSON library throws by default when it serializes
  // invalid UTF-8.
  if (utf8_valid(res.body) != res.body) return shell::fail("error reading response body: not valid UTF-8");
  // Wraps the body as one JSON string without parsing it, so the page receives the server's text
  // as it came.
  return json(res.body);
}

}  // namespace q::voicekey
