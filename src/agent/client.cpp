// The client side of the agent channel, used by second processes of the executable.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "agent/agent.h"
#include "common/json_text.h"
#include "common/text.h"

namespace q::agent {
namespace {

constexpr const char* kClosed = "Quorins closed before answering.";
constexpr const char* kOdd = "Quorins sent something odd back.";

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool connect_within(int fd, uint16_t port, std::chrono::milliseconds wait) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return false;
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLOUT, 0};
      const int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r != 1) return false;
      break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    // A reset means the connection was made and then dropped: the app is there, the call fails.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || (err != 0 && err != ECONNRESET)) return false;
  }
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

struct AgentFile {
  uint16_t port = 0;
  json key;  // copied as found, whatever it is
};

std::optional<AgentFile> read_agent_file() {
  const auto path = agent_file_path();
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  const auto doc = parse_outside_json(text.str());
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto port = doc->find("port");
  if (port == doc->end() || !port->is_number_integer()) return std::nullopt;
  // Integers that only fit unsigned are never below 65536; signed ones may be negative.
  if (port->is_number_unsigned() ? port->get<uint64_t>() > 65535
                                 : (port->get<int64_t>() < 0 || port->get<int64_t>() > 65535))
    return std::nullopt;
  AgentFile f;
  f.port = static_cast<uint16_t>(port->get<int64_t>());
  const auto key = doc->find("key");
  if (key != doc->end()) f.key = *key;
  return f;
}

CallOutcome failed(std::string text) { return CallOutcome{CallOutcome::Failed, nullptr, std::move(text)}; }

std::string dump(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// The key as this app writes it: 32 hex digits in quotes.
constexpr size_t kKeyTextBytes = 34;

}  // namespace

CallOptions call_options(std::string_view cmd) {
  CallOptions o;
  if (cmd == "here") o.reply_wait = std::chrono::milliseconds(3000);
  if (cmd == "meet") o.reply_wait = std::chrono::milliseconds(5000);
  return o;
}

CallOutcome call_app(const std::string& cmd, const json& args, const CallOptions& options) {
  const CallOutcome unreachable{};
  // The request line as the channel reads it: {"args","cmd","key"}, compact, keys in order. A
  // line past the channel's limit is refused here, before the app is looked for (or started).
  const std::string head = "{\"args\":" + dump(args) + ",\"cmd\":" + dump(cmd) + ",\"key\":";
  if (head.size() + kKeyTextBytes + 1 > kMaxRequestBytes) return failed(kTooLong);
  const auto file = read_agent_file();
  if (!file) return unreachable;
  Fd s{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (s.fd < 0 || !connect_within(s.fd, file->port, options.connect_wait)) return unreachable;
  if (const auto wait = options.reply_wait) {
    timeval tv{static_cast<time_t>(wait->count() / 1000), static_cast<suseconds_t>(wait->count() % 1000 * 1000)};
    if (::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return unreachable;
  }
  std::string line = head + dump(file->key) + "}";
  if (line.size() > kMaxRequestBytes) return failed(kTooLong);
  line.push_back('\n');
  // Someone took the connection: a request cut off now is a failed call, never a missing app.
  // What the app may have answered before it went is still read.
  for (std::string_view rest = line; !rest.empty();) {
    const ssize_t n = ::send(s.fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }

  std::string reply;
  bool got_any = false;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(kClosed);
    if (n == 0) break;
    got_any = true;
    const auto* end = static_cast<const char*>(std::memchr(buf, '\n', static_cast<size_t>(n)));
    if (end) {
      reply.append(buf, static_cast<size_t>(end - buf));
      break;
    }
    reply.append(buf, static_cast<size_t>(n));
  }
  if (!got_any || utf8_valid(reply) != reply) return failed(kClosed);
  auto value = parse_outside_json(reply);
  if (!value) return failed(kOdd);
  return CallOutcome{CallOutcome::Reply, std::move(*value), {}};
}

bool reply_ok(const CallOutcome& r) {
  if (r.kind != CallOutcome::Reply || !r.reply.is_object()) return false;
  auto it = r.reply.find("ok");
  return it != r.reply.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace q::agent
