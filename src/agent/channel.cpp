#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "agent/agent.h"
#include "agent/grants.h"
#include "common/files.h"
#include "common/text.h"
#include "links/links.h"
#include "shell/app.h"

namespace q::agent {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kNotAllowed = "Not allowed.";
const char* const kNoAnswer = "Quorins didn't answer. Is it still open?";

// The exact text this run wrote to agent.json; never destroyed (threads may outlive main).
struct FileText {
  std::mutex mu;
  std::optional<std::string> text;
};
FileText& file_text() {
  static auto* f = new FileText;
  return *f;
}

std::string compact(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// Sends all of `bytes`; a client that has gone away never raises SIGPIPE.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void reply_and_close(int fd, const json& reply) {
  send_all(fd, compact(reply) + "\n");
  ::close(fd);
}

bool key_matches(const json& req, const std::string& key) {
  if (!req.is_object()) return false;
  auto it = req.find("key");
  if (it == req.end() || !it->is_string()) return false;
  const auto& given = it->get_ref<const std::string&>();
  return given.size() == key.size() && CRYPTO_memcmp(given.data(), key.data(), key.size()) == 0;
}

json member(const json& obj, const char* name) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(name);
  return it == obj.end() ? json(nullptr) : *it;
}

bool grants_path(const json& cmd) {
  return cmd == "send_picture" || cmd == "send_file" || cmd == "addon.files.send";
}

struct Channel {
  int listen_fd;
  std::string key;
  shell::AppApi* app;
  Pending* pending;
};

// A request the page carries out: registered, announced, waited for, answered.
void serve_page_request(const Channel& ch, int fd, json cmd, json args) {
  // The reply may be large and the client slow: write it blocking.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const auto wait = agent_wait(cmd, args);
  std::promise<json> promise;
  auto answer = promise.get_future();
  uint64_t id;
  {
    std::lock_guard lk(ch.pending->mu);
    id = ++ch.pending->last_id;
    ch.pending->waiting.emplace(id, std::move(promise));
  }
  std::optional<std::string> granted;
  if (grants_path(cmd)) {
    const json path = member(args, "path");
    if (path.is_string()) {
      granted = path.get<std::string>();
      grant_read_path(*granted);
    }
  }
  ch.app->emit_to("main", "agent", json{{"args", args}, {"cmd", cmd}, {"id", id}});
  std::optional<json> result;
  if (answer.wait_for(wait) == std::future_status::ready) {
    try {
      result = answer.get();
    } catch (const std::future_error&) {
      // the page's side went away
    }
  }
  {
    std::lock_guard lk(ch.pending->mu);
    ch.pending->waiting.erase(id);
  }
  if (!result) {
    // A granted path stays readable: the page may still be reading it.
    reply_and_close(fd, json{{"error", kNoAnswer}});
    return;
  }
  if (granted) revoke_read_path(*granted);
  reply_and_close(fd, *result);
}

// One complete request line (its newline included, when it had one).
void serve_line(const Channel& ch, int fd, const std::string& line) {
  if (utf8_valid(line) != line) {
    ::close(fd);
    return;
  }
  const json req = json::parse(line, nullptr, false);
  if (!key_matches(req, ch.key)) {
    reply_and_close(fd, json{{"error", kNotAllowed}});
    return;
  }
  const json cmd = member(req, "cmd");
  const json args = member(req, "args");
  if (cmd == "meet") {
    const json link = member(args, "link");
    const std::string text = link.is_string() ? link.get<std::string>() : std::string();
    if (auto code = links::parse_meet_code(text)) ch.app->emit_to("main", "meet", *code);
    if (auto invite = links::parse_invite_link(text)) ch.app->emit_to("main", "link", *invite);
    reply_and_close(fd, json{{"ok", true}});
    return;
  }
  if (cmd == "here") {
    ch.app->emit_to("main", "opened-again", nullptr);
    reply_and_close(fd, json{{"ok", true}});
    return;
  }
  try {
    std::thread([ch, fd, cmd, args] { serve_page_request(ch, fd, cmd, args); }).detach();
  } catch (const std::system_error&) {
    ::close(fd);  // no thread to wait with: the client sees the app hang up
  }
}

// A connection that has not yet sent its line.
struct Unchecked {
  int fd;
  std::string buf;
  Clock::time_point deadline;
};

// Reads every connection's request line on one thread, so idle or slow connections cost a
// socket each and no thread; there are at most kMaxUncheckedConnections of them, and a new
// one pushes out the oldest. Requests that pass the key check go on to threads of their own.
void listener_loop(Channel ch) {
  std::vector<Unchecked> conns;
  std::vector<pollfd> fds;
  bool accept_paused = false;
  char chunk[8192];
  for (;;) {
    const auto now = Clock::now();
    int timeout = accept_paused ? 100 : -1;
    for (const auto& c : conns) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count();
      const int ms = static_cast<int>(std::clamp<int64_t>(left + 1, 0, 60000));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    fds.clear();
    fds.push_back({accept_paused ? -1 : ch.listen_fd, POLLIN, 0});
    for (const auto& c : conns) fds.push_back({c.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) continue;
    accept_paused = false;

    // Read what arrived; finished or failed connections leave the list.
    std::vector<Unchecked> still;
    still.reserve(conns.size());
    const auto after = Clock::now();
    for (size_t i = 0; i < conns.size(); ++i) {
      Unchecked& c = conns[i];
      if (fds[i + 1].revents == 0) {
        if (after >= c.deadline) {
          ::close(c.fd);  // silent for too long: no reply
        } else {
          still.push_back(std::move(c));
        }
        continue;
      }
      const size_t room = std::min(sizeof chunk, kMaxRequestBytes - c.buf.size());
      const ssize_t n = ::recv(c.fd, chunk, room, 0);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
          still.push_back(std::move(c));
        } else {
          ::close(c.fd);
        }
        continue;
      }
      if (n == 0) {  // the client stopped sending: what came is the line
        serve_line(ch, c.fd, c.buf);
        continue;
      }
      const std::string_view got(chunk, static_cast<size_t>(n));
      const auto nl = got.find('\n');
      if (nl != std::string_view::npos) {
        c.buf.append(got.substr(0, nl + 1));
        serve_line(ch, c.fd, c.buf);
        continue;
      }
      c.buf.append(got);
      if (c.buf.size() >= kMaxRequestBytes) {
        serve_line(ch, c.fd, c.buf);
        continue;
      }
      c.deadline = after + kReadTimeout;
      still.push_back(std::move(c));
    }
    conns = std::move(still);

    if (!(fds[0].revents & POLLIN)) continue;
    for (;;) {
      const int fd = ::accept4(ch.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          if (!conns.empty()) {
            ::close(conns.front().fd);
            conns.erase(conns.begin());
            continue;
          }
          accept_paused = true;  // out of sockets: try again shortly instead of spinning
        }
        break;
      }
      if (conns.size() >= kMaxUncheckedConnections) {
        ::close(conns.front().fd);
        conns.erase(conns.begin());
      }
      conns.push_back({fd, {}, Clock::now() + kReadTimeout});
    }
  }
}

std::optional<std::string> new_key() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
  return hex_string(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// agent.json holds a key: 0600 in a 0700 folder.
void write_agent_file(uint16_t port, const std::string& key) {
  const auto path = agent_file_path();
  if (!path) return;
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  ::chmod(path->parent_path().c_str(), 0700);
  struct stat st {};
  // An older file would pass its mode on to the new one.
  if (::lstat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(path->c_str(), 0600);
  const std::string text = compact(json{{"key", key}, {"port", port}});
  if (write_atomic(*path, text, 0600)) return;
  std::lock_guard lk(file_text().mu);
  file_text().text = text;
}

shell::Reply agent_ready(shell::Call& call) {
  auto& pending = call.state<Pending>();
  {
    std::lock_guard lk(pending.mu);
    if (pending.started) return nullptr;
    pending.started = true;
  }
  auto give_up = [&pending](int fd) {
    if (fd >= 0) ::close(fd);
    std::lock_guard lk(pending.mu);
    pending.started = false;
    return shell::Reply(nullptr);
  };
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return give_up(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return give_up(fd);
  const auto key = new_key();
  if (!key) return give_up(fd);
  try {
    std::thread(listener_loop, Channel{fd, *key, &call.app(), &pending}).detach();
  } catch (const std::system_error&) {
    return give_up(fd);
  }
  write_agent_file(ntohs(addr.sin_port), *key);
  return nullptr;
}

shell::Reply agent_reply(shell::Call& call) {
  const uint64_t id = call.u64("id");
  const json& result = call.value("result");
  auto& pending = call.state<Pending>();
  std::lock_guard lk(pending.mu);
  auto it = pending.waiting.find(id);
  if (it == pending.waiting.end()) return nullptr;
  auto promise = std::move(it->second);
  pending.waiting.erase(it);
  promise.set_value(result);
  return nullptr;
}

}  // namespace

void create_agent_states(shell::States& states) { states.manage<Pending>(); }

void register_agent_commands(shell::Dispatcher& d) {
  d.add("agent_ready", shell::Mode::S, agent_ready);
  d.add("agent_reply", shell::Mode::S, agent_reply);
}

std::optional<fs::path> agent_file_path() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return fs::path(home) / ".quorins" / "agent.json";
}

void agent_exit_cleanup() {
  std::optional<std::string> mine;
  {
    std::lock_guard lk(file_text().mu);
    mine = std::exchange(file_text().text, std::nullopt);
  }
  if (!mine) return;
  const auto path = agent_file_path();
  if (!path) return;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return;
  std::ostringstream now;
  now << in.rdbuf();
  if (in.bad() || now.str() != *mine) return;
  std::error_code ec;
  fs::remove(*path, ec);
}

std::chrono::seconds agent_wait(const json& cmd, const json& args) {
  if (cmd == "send_file" || cmd == "addon.files.send") return std::chrono::seconds(1815);
  if (cmd == "voice_clip") return std::chrono::seconds(60);
  uint64_t base = 0;
  if (cmd == "ask" || cmd == "show" || cmd == "listen" || cmd == "addon.hello" || cmd == "send_picture") base = 120;
  const json given = member(args, "wait_seconds");
  if (given.is_number_unsigned()) {
    base = std::min<uint64_t>(given.get<uint64_t>(), 600);
  } else if (given.is_number_integer() && given.get<int64_t>() >= 0) {
    base = std::min<uint64_t>(static_cast<uint64_t>(given.get<int64_t>()), 600);
  }
  return std::chrono::seconds(base + 15);
}

}  // namespace q::agent
