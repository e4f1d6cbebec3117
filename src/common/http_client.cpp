/*
 * Runs one blocking HTTP exchange through a curl easy handle and sorts its outcome into an
 * HttpResponse. http_send points curl's callbacks at a Sink on its own stack; while
 * curl_easy_perform runs, on_header finds the head that counts, on_data keeps or streams the body,
 * and on_progress lets the caller end the exchange. The callbacks note in the Sink why they
 * refused to go on, because curl itself reports a deliberate stop as a mere error. The URL helpers
 * use curl's own parser, so they split an address as curl does.
 */
#include "common/http_client.h"

#include <arpa/inet.h>
#include <strings.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace q {

namespace {

// Its address is curl's user pointer for the callbacks, so it must outlive the transfer. `over`
// and `stopped` keep two kinds of refusal apart: the first still counts as an answer, the second
// does not.
struct Sink {
  std::string* out;
  size_t max;
  bool over = false;
  const HttpRequest* req = nullptr;
  CURL* h = nullptr;
  bool headed = false;
  bool stopped = false;
  bool follow = false;        // redirects are followed
  bool has_location = false;  // the head being read names a redirect target
};

// The head of the answer the client ends with: redirects being followed are not it.
bool head_done(Sink* sink) {
  // Several callers may reach this point, and this test keeps on_head to one call per exchange.
  if (sink->headed) return true;
  long status = 0;
  curl_easy_getinfo(sink->h, CURLINFO_RESPONSE_CODE, &status);
  sink->headed = true;
  if (!sink->req->on_head) return true;
  curl_off_t length = -1;
  curl_easy_getinfo(sink->h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (!sink->req->on_head(status, int64_t(length))) {
    sink->stopped = true;
    return false;
  }
  return true;
}

// curl passes one header line per call, not NUL-terminated, hence the explicit lengths. Returning
// anything but `len` makes curl abort the transfer.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t len = size * n;
  const std::string_view line(data, len);
  // With redirects there are several heads in a row; without this reset a Location from a 302
  // would still be remembered while the following head is read.
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") sink->has_location = false;  // a new head
  if (line.size() >= 9 && strncasecmp(line.data(), "location:", 9) == 0) sink->has_location = true;
  const bool blank = line == "\r\n" || line == "\n";
  if (!blank) return len;
  // The blank line that ends a head: the final one unless curl goes on to a redirect's target
  // or this was an interim 1xx answer.
  long status = 0;
  curl_easy_getinfo(sink->h, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return len;
  // A 302 with a Location is skipped while redirects are followed. A 304, or a 302 without a
  // Location, has nowhere to go and is the final answer.
  if (status >= 300 && status < 400 && sink->follow && sink->has_location) return len;
  return head_done(sink) ? len : 0;
}

// A non-zero result tells curl to abort; `stopped` records that the caller wanted it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* sink = static_cast<Sink*>(user);
  if (sink->req->on_tick && !sink->req->on_tick()) {
    sink->stopped = true;
    return 1;
  }
  return 0;
}

size_t on_data(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t len = size * n;
  if (sink->req->on_body) {
    // Guarantees that on_head has run before the first piece is handed out.
    if (!head_done(sink)) return 0;
    if (!sink->req->on_body(std::string_view(data, len))) {
      sink->stopped = true;
      return 0;
    }
    return len;
  }
  // The min keeps the unsigned subtraction from wrapping. With max 10, 8 bytes held and 5
  // arriving, room is 2: two bytes are kept and `over` is set. A piece that fills the room exactly
  // is not over.
  const size_t room = sink->max - std::min(sink->max, sink->out->size());
  if (len > room) {
    sink->out->append(data, room);
    sink->over = true;
    return 0;  // stop reading: what we keep is complete
  }
  sink->out->append(data, len);
  return len;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// The host string belongs to curl, so it is copied before curl_free. An address the parser
// rejects, such as one without a scheme, comes back whole.
std::string url_host(const std::string& url) {
  std::string host;
  CURLU* u = curl_url();
  char* h = nullptr;
  if (u && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h)
    host = h;
  curl_free(h);
  if (u) curl_url_cleanup(u);
  return host.empty() ? url : host;
}

bool is_loopback_url(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return false;
  bool loop = false;
  char* host = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
    std::string h(host);
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
    in_addr v4{};
    if (h == "localhost" || h == "[::1]") {
      loop = true;
    } else if (inet_pton(AF_INET, h.c_str(), &v4) == 1) {
      loop = (ntohl(v4.s_addr) >> 24) == 127;
    }
  }
  curl_free(host);
  curl_url_cleanup(u);
  return loop;
}

HttpResponse http_send(const HttpRequest& req) {
  global_init();
  HttpResponse res;
  CURL* h = curl_easy_init();
  if (!h) {
    res.error = "the HTTP client could not start";
    return res;
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  Sink sink{&res.body, req.max_body};
  sink.req = &req;
  sink.h = h;
  const bool loopback = is_loopback_url(req.url);
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  // Keeps curl from using signals for time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, req.timeout_ms);
  const bool follow = req.max_redirects > 0;
  sink.follow = follow;
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  if (follow) curl_easy_setopt(h, CURLOPT_MAXREDIRS, req.max_redirects);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, req.https_only ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, req.https_only ? "https" : "http,https");
  if (req.connect_timeout_ms > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, req.connect_timeout_ms);
  if (req.idle_timeout_s > 0) {
    // Less than one byte a second over the whole span: nothing came.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, req.idle_timeout_s);
  }
  if (!req.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, req.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);
  if (req.on_tick) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &sink);
    // curl leaves progress calls off by default; without this on_progress would not run.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  if (loopback) {
    // A proxy from the environment must never see calls meant for this computer.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  }

  curl_slist* headers = nullptr;
  bool has_type = false;
  for (const auto& line : req.headers) {
    headers = curl_slist_append(headers, line.c_str());
    if (line.size() >= 13 && strncasecmp(line.c_str(), "content-type:", 13) == 0) has_type = true;
  }
  // A name without a value removes the header curl would add itself, here the "Expect:
  // 100-continue" that delays larger posts.
  headers = curl_slist_append(headers, "Expect:");
  if (req.post) {
    static const char empty[] = "";
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The explicit size lets the body hold NUL bytes. curl does not copy POSTFIELDS, so the
    // request must stay alive until the transfer ends, and a null pointer there would send curl to
    // its read callback for the data.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body ? req.body->size() : 0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body ? req.body->data() : empty);
    // curl would otherwise label every body as a form.
    if (!has_type) headers = curl_slist_append(headers, "Content-Type:");
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  res.status = status;
  res.headed = sink.headed;
  res.stopped = sink.stopped;
  res.cut_short = rc == CURLE_PARTIAL_FILE;
  res.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
  // on_header leaves a followed redirect unheaded, so a 3xx status still standing at the end means
  // curl gave up on the target. A bad scheme in the first URL has status 0 and does not count.
  res.redirect_refused = follow && !sink.headed && status >= 300 && status < 400 &&
                         (rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_TOO_MANY_REDIRECTS);
  if (rc == CURLE_OK && req.on_body && !sink.headed) head_done(&sink);  // an empty body
  // Returning 0 from on_data surfaces as a write error. With `over` set the kept body is complete
  // up to the cap, so it counts as answered.
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && sink.over)) {
    res.answered = true;
    res.truncated = sink.over;
  } else {
    res.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    res.body.clear();
  }
  // curl only borrows the header list, so it is freed after the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return res;
}

}  // namespace q
