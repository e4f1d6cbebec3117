// Google sign-in on the desktop: the authorisation runs in the person's own browser, which comes
// back to a listener on 127.0.0.1 that only this call knows the port and state of. The code is
// exchanged by the service with the verifier (PKCE), so the code alone is worth nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "account/account.h"
#include "common/files.h"
#include "platform/platform.h"

namespace q::account {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(180);
// The listener never blocks, so this pause sets how often the wait wakes to try `accept4` again
// and look at the deadline.
constexpr auto kAcceptPause = std::chrono::milliseconds(150);
constexpr auto kReadTimeout = std::chrono::seconds(5);
constexpr size_t kHeadCap = 4096;

constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Closes its descriptor when it goes.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Not copyable, because two owners would close the same descriptor number twice, and by then it
  // could belong to another file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// `getrandom` may return fewer bytes than asked, so the loop fills the rest from where it stopped.
// An interrupted call is repeated; any other error throws, so a partly filled string never reaches
// the caller.
std::string random_source(size_t count) {
  std::string out(count, '\0');
  size_t got = 0;
  while (got < count) {
    const ssize_t n = ::getrandom(out.data() + got, count - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(errno_text(errno));
    got += size_t(n);
  }
  return out;
}

// The request head: up to its blank line, 4,096 bytes, or the time-out, whichever comes first.
// A browser may send it in several writes.
std::string read_head(int fd) {
  std::string head;
  // Fixed once for the whole head: a peer that sends one byte at a time still gets 5 seconds in
  // all, not 5 per read.
  const auto until = Clock::now() + kReadTimeout;
  char buf[kHeadCap];
  while (head.size() < kHeadCap && head.find("\r\n\r\n") == std::string::npos &&
         head.find("\n\n") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, int(left));
    if (r < 0 && errno == EINTR) continue;
    // On a time-out, an error or a hang-up the caller gets what has arrived, perhaps nothing. An
    // empty head gives an empty target, which is answered with 404.
    if (r <= 0) break;
    const ssize_t n = ::recv(fd, buf, kHeadCap - head.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    head.append(buf, size_t(n));
  }
  return head;
}

// The second whitespace-separated word of the request line.
std::string request_target(std::string_view head) {
  auto word = [&](size_t& at) {
    while (at < head.size() && (head[at] == ' ' || head[at] == '\t')) ++at;
    const size_t start = at;
    while (at < head.size() && head[at] != ' ' && head[at] != '\t' && head[at] != '\r' && head[at] != '\n') ++at;
    return head.substr(start, at - start);
  };
  size_t at = 0;
  word(at);
  return std::string(word(at));
}

// Returns the first match, still percent-encoded. The "=" must follow the key directly, so "code"
// does not match "code_x=1", while "code=" is found with an empty value.
std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  size_t at = 0;
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view part = query.substr(at, end - at);
    if (part.size() > key.size() && part.substr(0, key.size()) == key && part[key.size()] == '=')
      return std::string(part.substr(key.size() + 1));
    // Steps past the "&". After the last part `at` becomes query.size() + 1, which ends the loop;
    // an empty query is therefore looked at once, as one empty part.
    at = end + 1;
  }
  return std::nullopt;
}

// The search goes on behind the inserted text, so a replacement is never replaced again. `from`
// must not be empty, since an empty string matches at every position and the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would by
    // default end the whole app. `send` may take only part of the bytes, so the rest is sent on
    // the next round.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(size_t(n));
  }
}

void answer_page(int fd, std::string_view page) {
  send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                   std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + std::string(page));
}

// Waits for the browser's redirect on `listener` (non-blocking). Stray requests get 404.
GoogleOutcome wait_for_redirect(int listener, const std::string& state, const std::string& verifier,
                                const std::string& redirect) {
  const auto deadline = Clock::now() + kDeadline;
  for (;;) {
    // Checked before every accept, so a run of stray requests can't extend the wait. A connection
    // already accepted is still read to its end, which can add up to `kReadTimeout`.
    if (Clock::now() >= deadline) return {std::nullopt, std::string(kGoogleTooLong)};
    const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      // These four only mean that no connection is ready yet, the call was interrupted, or a
      // client left before it was accepted. Other errors would come back on each try, so they end
      // the sign-in.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
        return {std::nullopt, errno_text(errno)};
      std::this_thread::sleep_for(kAcceptPause);
      continue;
    }
    Fd conn(c);
    const std::string head = read_head(c);
    const std::string target = request_target(head);
    const size_t q = target.find('?');
    const std::string query = q == std::string::npos ? std::string() : target.substr(q + 1);
    const auto code = query_value(query, "code");
    const auto error = query_value(query, "error");
    // A browser may ask for its icon or open the bare address by itself. Such requests must not
    // use up the sign-in, so the loop goes on waiting.
    if (target.rfind("/favicon", 0) == 0 || (!code && !error)) {
      send_all(c, kNotFound);
      continue;
    }
    const auto got_state = query_value(query, "state");
    // A redirect that carries only "error" has no code, so it also lands here as not ok and ends
    // with `kGoogleFailed`.
    const bool ok = code && got_state && *got_state == state;
    answer_page(c, ok ? kSignedInPage : kNotSignedInPage);
    if (!ok) return {std::nullopt, std::string(kGoogleFailed)};
    std::string value = *code;
    // `query_value` doesn't decode, so a slash in the code is still escaped here: "4%2Fabc"
    // becomes "4/abc". Both spellings of the hex digit are valid.
    replace_all(value, "%2F", "/");
    replace_all(value, "%2f", "/");
    return {GoogleCode{std::move(value), verifier, redirect}, {}};
  }
}

}  // namespace

const std::string_view kSignedInPage =
    "<!doctype html><meta charset=utf-8><title>Quorins</title><body style=\"font:18px system-ui;text-align:center;"
    "padding:60px\"><h1>You're signed in</h1><p>Go back to Quorins. You can close this tab.</p>";
const std::string_view kNotSignedInPage =
    "<!doctype html><meta charset=utf-8><title>Quorins</title><body style=\"font:18px system-ui;text-align:center;"
    "padding:60px\"><h1>That didn't work</h1><p>Go back to Quorins and try again, or use your email.</p>";

bool good_client_id(std::string_view id) {
  if (id.empty() || id.size() > 200) return false;
  for (unsigned char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string percent_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes from 128 up give a table index of 0 to 15 below. A ":" (0x3A) splits
  // into 3 and 10 and becomes "%3A".
  for (unsigned char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~';
    if (keep) {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string base64url(std::string_view bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    // Older bits may run off the top of `acc`; only the lowest `bits` bits are still waiting to be
    // written, and fewer than 6 remain after each byte.
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(abc[(acc >> bits) & 63]);
    }
  }
  // Left-over bits are filled up with zeros on the right. The single byte 0xFF gives 63 ("_"),
  // then its last two bits become 110000, which is 48 ("w"): "_w".
  if (bits > 0) out.push_back(abc[(acc << (6 - bits)) & 63]);
  return out;
}

// Hashes the verifier's base64url text, not the random bytes behind it, because the exchange sends
// that text and the server hashes it as received.
std::string pkce_challenge(std::string_view verifier) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(verifier.data(), verifier.size(), md, &n, EVP_sha256(), nullptr);
  return base64url(std::string_view(reinterpret_cast<const char*>(md), n));
}

// `challenge` and `state` go in as they are, so they must already be URL-safe, as `base64url`
// output is. The client id and the redirect are encoded here.
std::string google_auth_url(std::string_view client, std::string_view redirect, std::string_view challenge,
                             std::string_view state) {
  return std::string(kGoogleAuthBase) + "?client_id=" + percent_encode(client) +
         "&redirect_uri=" + percent_encode(redirect) + "&response_type=code&scope=openid%20email" +
         "&code_challenge=" + std::string(challenge) + "&code_challenge_method=S256&state=" + std::string(state) +
         "&prompt=select_account";
}

GoogleOutcome google_sign_in(std::string_view client) {
  if (!good_client_id(client)) return {std::nullopt, std::string(kNotSetUp)};
  // One draw serves both values: 32 bytes become a verifier of 43 characters, the shortest PKCE
  // allows, and the other 16 a state of 22.
  const std::string raw = random_source(48);
  const std::string verifier = base64url(std::string_view(raw).substr(0, 32));
  const std::string state = base64url(std::string_view(raw).substr(32, 16));

  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.fd < 0) return {std::nullopt, errno_text(errno)};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; `getsockname` below reads back which one it was.
  addr.sin_port = 0;
  if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener.fd, 8) != 0)
    return {std::nullopt, errno_text(errno)};
  socklen_t len = sizeof addr;
  if (::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return {std::nullopt, errno_text(errno)};
  // Also returned with the code, because the token exchange must name the same redirect as the
  // authorisation request.
  const std::string redirect = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  // The listener is already listening here, so even a redirect that comes at once waits in its
  // queue until `wait_for_redirect` accepts it.
  if (auto err = platform::open_in_browser(google_auth_url(client, redirect, pkce_challenge(verifier), state)))
    return {std::nullopt, *err};
  return wait_for_redirect(listener.fd, state, verifier, redirect);
}

}  // namespace q::account
