// The page's only way to a model server on this computer: 127.0.0.1, a few ports, a few
// paths. Anything else is refused before a connection is made.
#include <algorithm>
#include <array>
#include <string_view>

#include "brains/brains.h"
#include "common/http_client.h"
#include "common/text.h"

namespace q::brains {

namespace {

constexpr std::array<uint16_t, 5> kPorts = {11434, 1234, 1337, 8000, 8080};
constexpr std::array<std::string_view, 10> kPaths = {
    "/api/tags",     "/api/chat",  "/v1/models",     "/v1/chat/completions", "/api/v1/models",
    "/api/v1/chat/completions",    "/openai/models", "/api/embed",           "/v1/embeddings",
    "/api/v1/embeddings"};
constexpr size_t kTextCap = 10 * 1024 * 1024;
// Probes and model lists are quick or absent; a chat or a batch of embeddings may take a while
// on a small computer.
constexpr long kGetLimitMs = 3000;
constexpr long kPostLimitMs = 120000;

}  // namespace

bool local_ai_allowed(uint16_t port, const std::string& path) {
  const uint16_t foundry = last_foundry_port();
  const bool port_ok =
      port != 0 && (port == foundry || std::find(kPorts.begin(), kPorts.end(), port) != kPorts.end());
  return port_ok && std::find(kPaths.begin(), kPaths.end(), std::string_view(path)) != kPaths.end();
}

Reply local_ai_request(uint16_t port, const std::string& path, const std::optional<std::string>& body) {
  if (!local_ai_allowed(port, path)) return shell::fail("not allowed");
  HttpRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(port) + path;
  req.max_body = kTextCap;
  if (!body) {
    req.timeout_ms = kGetLimitMs;
  } else {
    req.post = true;
    req.body = *body;
    req.headers.push_back("Content-Type: application/json");
    req.timeout_ms = kPostLimitMs;
  }
  const auto res = http_send(req);
  // Redirects are never followed, so a 3xx fails here like any other status outside 2xx.
  if (res.status != 0 && (res.status < 200 || res.status > 299))
    return shell::fail("HTTP status " + std::to_string(res.status) + " for url (" + req.url + ")");
  if (!res.answered && res.status > 0) return shell::fail("error reading response body: " + res.error);
  if (!res.answered) return shell::fail("error sending request for url (" + req.url + "): " + res.error);
  if (res.truncated) return shell::fail("error reading response body: larger than 10485760 bytes");
  return json(utf8_valid(res.body));
}

}  // namespace q::brains
