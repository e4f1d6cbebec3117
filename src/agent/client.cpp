// The client side of the agent channel, used by second processes of the executable.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "agent/agent.h"

namespace q::agent {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

CallFailure unreachable() { return CallFailure{}; }

std::optional<std::chrono::milliseconds> reply_wait(const std::string& cmd) {
  if (cmd == "here") return std::chrono::milliseconds(3000);
  if (cmd == "meet") return std::chrono::milliseconds(5000);
  return std::nullopt;
}

bool connect_within(int fd, uint16_t port, int ms) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return false;
    pollfd p{fd, POLLOUT, 0};
    int r;
    while ((r = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    if (r != 1) return false;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
  }
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace

CallResult call_app(const std::string& cmd, const json& args) {
  const auto path = agent_file_path();
  if (!path) return unreachable();
  std::ifstream in(*path, std::ios::binary);
  if (!in) return unreachable();
  std::ostringstream text;
  text << in.rdbuf();
  const json file = json::parse(text.str(), nullptr, false);
  if (!file.is_object()) return unreachable();
  const auto port = file.find("port");
  if (port == file.end() || !port->is_number_unsigned() || port->get<uint64_t>() >= 65536) return unreachable();
  const json key = file.contains("key") ? file["key"] : json(nullptr);

  Fd s{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (s.fd < 0 || !connect_within(s.fd, static_cast<uint16_t>(port->get<uint64_t>()), 2000)) return unreachable();
  if (const auto wait = reply_wait(cmd)) {
    timeval tv{static_cast<time_t>(wait->count() / 1000), static_cast<suseconds_t>(wait->count() % 1000 * 1000)};
    if (::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return unreachable();
  }
  std::string line = json{{"key", key}, {"cmd", cmd}, {"args", args}}.dump(-1, ' ', false, json::error_handler_t::replace);
  line.push_back('\n');
  for (std::string_view rest = line; !rest.empty();) {
    const ssize_t n = ::send(s.fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return unreachable();
    rest.remove_prefix(static_cast<size_t>(n));
  }

  std::string reply;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return CallFailure{"Quorins closed before answering."};
    if (n == 0) break;
    const std::string_view got(buf, static_cast<size_t>(n));
    const auto nl = got.find('\n');
    reply.append(got.substr(0, nl == std::string_view::npos ? got.size() : nl + 1));
    if (nl != std::string_view::npos) break;
  }
  if (reply.empty()) return CallFailure{"Quorins closed before answering."};
  json value = json::parse(reply, nullptr, false);
  if (value.is_discarded()) return CallFailure{"Quorins sent something odd back."};
  return value;
}

bool reply_ok(const CallResult& r) {
  const auto* v = std::get_if<json>(&r);
  if (!v || !v->is_object()) return false;
  auto it = v->find("ok");
  return it != v->end() && it->is_boolean() && it->get<bool>();
}

}  // namespace q::agent
