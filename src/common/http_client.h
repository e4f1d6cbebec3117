// One HTTP exchange over libcurl, as the voice calls and the local model servers need it: a
// whole-request time-out, a cap on what is kept of the answer, no redirects followed, and no
// proxy for loopback addresses.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace q {

struct HttpRequest {
  std::string url;
  bool post = false;
  std::optional<std::string> body;   // POST only; none sends an empty body
  std::vector<std::string> headers;  // "Name: value"
  long timeout_ms = 10000;
  size_t max_body = 20 * 1024 * 1024;
};

struct HttpResponse {
  bool answered = false;  // the whole answer (or all of it we keep) arrived
  std::string error;      // why the exchange failed, never holds header values
  long status = 0;        // also set when the answer broke off after its status line
  std::string body;        // at most max_body bytes
  bool truncated = false;  // the answer went on beyond max_body
};

HttpResponse http_send(const HttpRequest& req);

// Whether the address names this computer (127.0.0.0/8, ::1, localhost).
bool is_loopback_url(const std::string& url);

}  // namespace q
