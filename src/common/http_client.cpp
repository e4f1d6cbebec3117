#include "common/http_client.h"

#include <arpa/inet.h>
#include <strings.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace q {

namespace {

struct Sink {
  std::string* out;
  size_t max;
  bool over = false;
};

size_t on_data(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t len = size * n;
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
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, req.timeout_ms);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  if (is_loopback_url(req.url)) {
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
  headers = curl_slist_append(headers, "Expect:");
  if (req.post) {
    static const char empty[] = "";
    curl_easy_setopt(h, CURLOPT_POST, 1L);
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
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && sink.over)) {
    res.answered = true;
    res.truncated = sink.over;
  } else {
    res.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    res.body.clear();
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return res;
}

}  // namespace q
