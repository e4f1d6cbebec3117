// One HTTP exchange over libcurl, as the voice calls and the local model servers need it: a
// whole-request time-out, a cap on what is kept of the answer, no redirects followed unless
// asked, and no proxy for loopback addresses. Long downloads stream the
// answer to a callback instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace q {

struct HttpRequest {
  std::string url;
  bool post = false;
  std::optional<std::string> body;   // POST only; none sends an empty body
  std::vector<std::string> headers;  // "Name: value"
  long timeout_ms = 10000;  // the whole exchange; 0: no limit
  size_t max_body = 20 * 1024 * 1024;

  long connect_timeout_ms = 0;  // 0: the client's default
  long idle_timeout_s = 0;      // fails when nothing arrives for this long; 0: off
  bool https_only = false;      // plain HTTP refused, after a redirect too
  long max_redirects = 0;       // redirects followed; calls to this computer leave it at 0
  std::string ca_file;          // trust only the certificates of this file (tests' own CA)
  // Streaming: called once the final answer's head is in (status, Content-Length or -1); false
  // ends the exchange.
  std::function<bool(long status, int64_t length)> on_head;
  // Streaming: the body's pieces, in place of `body`; false ends the exchange.
  std::function<bool(std::string_view piece)> on_body;
  // Called about once a second while the exchange runs; false ends it.
  std::function<bool()> on_tick;
};

struct HttpResponse {
  bool answered = false;  // the whole answer (or all of it we keep) arrived
  std::string error;      // why the exchange failed, never holds header values
  long status = 0;        // also set when the answer broke off after its status line
  std::string body;        // at most max_body bytes
  bool truncated = false;  // the answer went on beyond max_body
  bool stopped = false;    // a callback ended the exchange
  bool cut_short = false;  // the body ended before its Content-Length
  bool timed_out = false;
  bool headed = false;     // the final answer's head arrived (on_head was called)
  // A redirect was not followed: its target's scheme is not allowed, or there were too many.
  bool redirect_refused = false;
};

HttpResponse http_send(const HttpRequest& req);

// Whether the address names this computer (127.0.0.0/8, ::1, localhost).
bool is_loopback_url(const std::string& url);

// The host an address names, for messages (the address itself when it names none).
std::string url_host(const std::string& url);

}  // namespace q
