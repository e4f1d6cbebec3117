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
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "agent/agent.h"
#include "agent/grants.h"
#include "common/files.h"
#include "common/json_text.h"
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

bool key_matches(const json& req, std::string_view key) {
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
  int wake_fd;  // read end
  std::string key;
  shell::AppApi* app;
  Pending* pending;
};

// One connection, from accept to close. The channel's thread holds them all; nothing blocks.
struct Conn {
  enum class State { Reading, Waiting, Writing } state = State::Reading;
  int fd = -1;
  std::string buf;  // Reading: the line so far; Writing: the reply
  size_t sent = 0;
  Clock::time_point opened;
  Clock::time_point deadline;  // Reading: no byte for kReadTimeout; Waiting: the page's time is
                               // up; Writing: no progress for kReadTimeout
  bool line_had_newline = false;  // else the client ended its sending side: EOF means nothing
  bool over = false;    // Reading: the line filled kMaxRequestBytes; what follows decides
  size_t skipped = 0;   // Reading, over: bytes read past the limit and dropped
  uint64_t id = 0;
  std::optional<std::string> granted;
};

class Loop {
 public:
  explicit Loop(Channel ch) : ch_(std::move(ch)) {}
  void run();

 private:
  size_t count(Conn::State s) const {
    return static_cast<size_t>(std::count_if(conns_.begin(), conns_.end(), [s](const Conn& c) { return c.fd >= 0 && c.state == s; }));
  }
  void start_reply(Conn& c, const json& reply) {
    c.state = Conn::State::Writing;
    c.buf = compact(reply) + "\n";
    c.sent = 0;
    c.deadline = Clock::now() + kReadTimeout;
    write_some(c);
  }
  // Writes what the socket takes now; the connection is closed (fd -1) once done or failed.
  void write_some(Conn& c) {
    while (c.sent < c.buf.size()) {
      const ssize_t n = ::send(c.fd, c.buf.data() + c.sent, c.buf.size() - c.sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) break;
      c.sent += static_cast<size_t>(n);
      c.deadline = Clock::now() + kReadTimeout;
    }
    close_conn(c);
  }
  void close_conn(Conn& c) {
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
  }
  // The request's entry goes; a path granted for it stays only when the page may still read it.
  void end_wait(Conn& c, bool keep_grant) {
    {
      std::lock_guard lk(ch_.pending->mu);
      ch_.pending->waiting.erase(c.id);
    }
    if (c.granted && !keep_grant) revoke_read_path(*c.granted);
    c.granted.reset();
  }
  void serve_line(Conn& c);
  void skip_over(Conn& c, Clock::time_point now);
  void take_answers();
  void step(Conn& c, short revents, Clock::time_point now);
  void accept_new(Clock::time_point now);

  Channel ch_;
  std::vector<Conn> conns_;
  bool accept_paused_until_set_ = false;
  Clock::time_point accept_paused_until_{};
  char chunk_[8192];
};

void Loop::serve_line(Conn& c) {
  const Request req = read_request(c.buf, ch_.key);
  c.buf.clear();
  switch (req.kind) {
    case Request::Kind::Drop:
      close_conn(c);
      return;
    case Request::Kind::NotAllowed:
      start_reply(c, json{{"error", kNotAllowed}});
      return;
    case Request::Kind::TooDeep:
      start_reply(c, json{{"error", kTooDeep}});
      return;
    case Request::Kind::Meet: {
      const json link = member(req.args, "link");
      const std::string text = link.is_string() ? link.get<std::string>() : std::string();
      if (auto code = links::parse_meet_code(text)) ch_.app->emit_to("main", "meet", *code);
      if (auto invite = links::parse_invite_link(text)) ch_.app->emit_to("main", "link", *invite);
      start_reply(c, json{{"ok", true}});
      return;
    }
    case Request::Kind::Here:
      ch_.app->emit_to("main", "opened-again", nullptr);
      start_reply(c, json{{"ok", true}});
      return;
    case Request::Kind::Page:
      break;
  }
  if (count(Conn::State::Waiting) >= kMaxWaitingRequests) {
    start_reply(c, json{{"error", kBusy}});
    return;
  }
  std::chrono::seconds wait{};
  {
    std::lock_guard lk(ch_.pending->mu);
    // Whether the bot is away is read once, as the request starts.
    wait = agent_wait(req.cmd, req.args, ch_.pending->away);
    c.id = ++ch_.pending->last_id;
    ch_.pending->waiting.insert(c.id);
    if (ch_.pending->wait_cap) wait = std::min(wait, *ch_.pending->wait_cap);
    ch_.pending->last_wait = wait;
  }
  c.state = Conn::State::Waiting;
  c.deadline = Clock::now() + wait;
  if (grants_path(req.cmd)) {
    const json path = member(req.args, "path");
    if (path.is_string()) {
      c.granted = path.get<std::string>();
      grant_read_path(*c.granted);
    }
  }
  ch_.app->emit_to("main", "agent", json{{"args", req.args}, {"cmd", req.cmd}, {"id", c.id}});
}

// A line that filled the limit: a line feed or the end right there still makes it a line;
// anything more is read to the line's end and dropped, and the client is told its request was
// too long (closing with its bytes unread would reset the connection before it reads that).
void Loop::skip_over(Conn& c, Clock::time_point now) {
  const ssize_t n = ::recv(c.fd, chunk_, sizeof chunk_, 0);
  if (n < 0) {
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) close_conn(c);
    return;
  }
  const std::string_view got(chunk_, static_cast<size_t>(n));
  if (c.skipped == 0 && (got.empty() || got.front() == '\n')) {
    c.line_had_newline = !got.empty();
    serve_line(c);
    return;
  }
  const auto nl = got.find('\n');
  c.skipped += nl == std::string_view::npos ? got.size() : nl + 1;
  if (got.empty() || nl != std::string_view::npos || c.skipped >= kMaxSkippedBytes) {
    c.line_had_newline = !got.empty();
    c.buf.clear();
    start_reply(c, json{{"error", kTooLong}});
    return;
  }
  c.deadline = now + kReadTimeout;
}

void Loop::take_answers() {
  char drain[256];
  while (::read(ch_.wake_fd, drain, sizeof drain) > 0) {
  }
  std::vector<std::pair<uint64_t, json>> answers;
  {
    std::lock_guard lk(ch_.pending->mu);
    answers.swap(ch_.pending->answers);
  }
  for (auto& [id, result] : answers) {
    for (auto& c : conns_) {
      if (c.fd < 0 || c.state != Conn::State::Waiting || c.id != id) continue;
      if (c.granted) revoke_read_path(*c.granted);
      c.granted.reset();
      start_reply(c, result);
      break;
    }
  }
}

void Loop::step(Conn& c, short revents, Clock::time_point now) {
  switch (c.state) {
    case Conn::State::Reading: {
      if (revents == 0) {
        if (now < c.deadline) return;
        // Silent for too long: no reply, unless the line filled the limit. Then it is read as it
        // stands when nothing came after it (more may follow; it is never read), and refused
        // when it went on.
        if (!c.over) {
          close_conn(c);
        } else if (c.skipped == 0) {
          c.line_had_newline = true;
          serve_line(c);
        } else {
          start_reply(c, json{{"error", kTooLong}});
        }
        return;
      }
      if (c.over) {
        skip_over(c, now);
        return;
      }
      const size_t room = std::min(sizeof chunk_, kMaxRequestBytes - c.buf.size());
      const ssize_t n = ::recv(c.fd, chunk_, room, 0);
      if (n < 0) {
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) close_conn(c);
        return;
      }
      if (n == 0) {  // the client stopped sending: what came is the line
        serve_line(c);
        return;
      }
      const std::string_view got(chunk_, static_cast<size_t>(n));
      const auto nl = got.find('\n');
      if (nl != std::string_view::npos) {
        c.buf.append(got.substr(0, nl + 1));
        c.line_had_newline = true;
        serve_line(c);
        return;
      }
      c.buf.append(got);
      c.over = c.buf.size() >= kMaxRequestBytes;
      c.deadline = now + kReadTimeout;
      return;
    }
    case Conn::State::Waiting: {
      bool gone = (revents & (POLLHUP | POLLERR)) != 0;
      if (!gone && (revents & POLLIN)) {
        // Anything after the line is ignored; the end of the stream is the client hanging up.
        const ssize_t n = ::recv(c.fd, chunk_, sizeof chunk_, 0);
        gone = n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK);
      }
      if (gone) {
        end_wait(c, false);
        // Nobody will read the answer: the page withdraws the question or card it still holds.
        ch_.app->emit_to("main", kAgentGoneEvent, json{{"id", c.id}});
        close_conn(c);
      } else if (now >= c.deadline) {
        end_wait(c, true);  // the page may still be reading the file
        start_reply(c, json{{"error", kNoAnswer}});
      }
      return;
    }
    case Conn::State::Writing:
      if (revents & (POLLHUP | POLLERR)) {
        close_conn(c);
      } else if (revents & POLLOUT) {
        write_some(c);
      } else if (now >= c.deadline) {
        close_conn(c);
      }
      return;
  }
}

// Takes new connections while there is room; past the cap a connection that has sent nothing
// for a while makes room, one that is sending its line is never pushed out.
void Loop::accept_new(Clock::time_point now) {
  for (;;) {
    Conn* evict = nullptr;
    if (count(Conn::State::Reading) >= kMaxUncheckedConnections) {
      for (auto& c : conns_) {
        if (c.fd < 0 || c.state != Conn::State::Reading || !c.buf.empty() || now - c.opened < kSilentEvictAfter)
          continue;
        if (!evict || c.opened < evict->opened) evict = &c;
      }
      if (!evict) return;
    }
    const int fd = ::accept4(ch_.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: try again shortly instead of spinning.
        accept_paused_until_set_ = true;
        accept_paused_until_ = now + std::chrono::milliseconds(100);
      }
      return;
    }
    if (evict) close_conn(*evict);
    Conn c;
    c.fd = fd;
    c.opened = now;
    c.deadline = now + kReadTimeout;
    conns_.push_back(std::move(c));
    std::erase_if(conns_, [](const Conn& x) { return x.fd < 0; });
  }
}

void Loop::run() {
  std::vector<pollfd> fds;
  for (;;) {
    auto now = Clock::now();
    if (accept_paused_until_set_ && now >= accept_paused_until_) accept_paused_until_set_ = false;
    const bool full = count(Conn::State::Reading) >= kMaxUncheckedConnections;
    // At the cap with nobody to push out, new connections wait in the system's queue; polling
    // the listener then would only spin.
    const bool room = !full || std::any_of(conns_.begin(), conns_.end(), [&](const Conn& c) {
      return c.fd >= 0 && c.state == Conn::State::Reading && c.buf.empty() && now - c.opened >= kSilentEvictAfter;
    });
    const bool accepting = !accept_paused_until_set_ && room;
    Clock::time_point wake = Clock::time_point::max();
    for (const auto& c : conns_) {
      wake = std::min(wake, c.deadline);
      // At the cap, the oldest silent connection may make room once it has been silent enough.
      if (full && c.state == Conn::State::Reading && c.buf.empty()) wake = std::min(wake, c.opened + kSilentEvictAfter);
    }
    if (accept_paused_until_set_) wake = std::min(wake, accept_paused_until_);
    int timeout = -1;
    if (wake != Clock::time_point::max()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
      timeout = static_cast<int>(std::clamp<int64_t>(left + 1, 0, 60000));
    }

    fds.clear();
    fds.push_back({accepting ? ch_.listen_fd : -1, POLLIN, 0});
    fds.push_back({ch_.wake_fd, POLLIN, 0});
    for (const auto& c : conns_) {
      short events = POLLIN;
      if (c.state == Conn::State::Writing) events = POLLOUT;
      // A client that ended its sending side can only be seen going by an error.
      if (c.state == Conn::State::Waiting && !c.line_had_newline) events = 0;
      fds.push_back({c.fd, events, 0});
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) continue;

    now = Clock::now();
    if (fds[1].revents) take_answers();
    // What arrived is read before anything new is let in.
    const size_t n = conns_.size();
    for (size_t i = 0; i < n; ++i) {
      if (conns_[i].fd >= 0 && conns_[i].fd == fds[i + 2].fd) step(conns_[i], fds[i + 2].revents, now);
    }
    std::erase_if(conns_, [](const Conn& c) { return c.fd < 0; });
    if (fds[0].revents & POLLIN) accept_new(now);
  }
}

}  // namespace

Request read_request(std::string_view line, std::string_view key) {
  Request r;
  if (utf8_valid(line) != line) return r;
  if (!json_depth_within(line)) {
    r.kind = Request::Kind::TooDeep;
    return r;
  }
  // A lone surrogate escape (text cut inside an emoji) reads as U+FFFD, as on the page's path.
  const json req = parse_outside_json(replace_lone_surrogate_escapes(line)).value_or(json(nullptr));
  if (!key_matches(req, key)) {
    r.kind = Request::Kind::NotAllowed;
    return r;
  }
  r.cmd = member(req, "cmd");
  r.args = member(req, "args");
  if (r.cmd == "meet") {
    r.kind = Request::Kind::Meet;
  } else if (r.cmd == "here") {
    r.kind = Request::Kind::Here;
  } else {
    r.kind = Request::Kind::Page;
    // The name of the agent's app is kept short however long the client made it.
    if (r.args.is_object()) {
      const auto client = r.args.find("_client");
      if (client != r.args.end() && client->is_string() && client->get_ref<const std::string&>().size() > kMaxClientChars)
        *client = clip_chars(client->get_ref<const std::string&>(), kMaxClientChars);
    }
  }
  return r;
}

namespace {

std::optional<std::string> new_key() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
  return hex_string(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// Writes `text` over the existing file's bytes, for when no new file can be made (a full
// disk): the old blocks are reused. False when any step fails; the content is then unknown.
bool rewrite_in_place(const fs::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && pwrite_all(fd, text, 0) &&
                  ::ftruncate(fd, static_cast<off_t>(text.size())) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// agent.json holds a key: 0600 in a 0700 folder. A file that cannot be made fresh is never
// left stale: its port and key would send agents to a dead end for the whole run.
void write_agent_file(uint16_t port, const std::string& key, shell::AppApi& app) {
  const auto path = agent_file_path();
  if (!path) return;
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  ::chmod(path->parent_path().c_str(), 0700);
  struct stat st {};
  // An older file would pass its mode on to the new one.
  const bool had_file = ::lstat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (had_file) ::chmod(path->c_str(), 0600);
  const std::string text = compact(json{{"key", key}, {"port", port}});
  const auto err = write_atomic(*path, text, 0600);
  if (err && !(had_file && rewrite_in_place(*path, text))) {
    fs::remove(*path, ec);
    const bool full = err->code == std::errc::no_space_on_device || err->code == std::errc::file_too_large ||
                      err->code.value() == EDQUOT;
    app.emit_to("main", kAgentOffEvent, json{{"error", err->text()}, {"full", full}});
    return;
  }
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
  int wake[2] = {-1, -1};
  auto give_up = [&pending, &wake](int fd) {
    for (int f : {fd, wake[0], wake[1]})
      if (f >= 0) ::close(f);
    std::lock_guard lk(pending.mu);
    pending.started = false;
    pending.wake_fd = -1;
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
  if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) return give_up(fd);
  {
    std::lock_guard lk(pending.mu);
    pending.wake_fd = wake[1];
  }
  try {
    // The loop lives as long as the process; it and what it holds are never destroyed.
    auto* loop = new Loop(Channel{fd, wake[0], *key, &call.app(), &pending});
    std::thread([loop] { loop->run(); }).detach();
  } catch (const std::exception&) {
    return give_up(fd);
  }
  write_agent_file(ntohs(addr.sin_port), *key, call.app());
  return nullptr;
}

shell::Reply agent_reply(shell::Call& call) {
  const uint64_t id = call.u64("id");
  const json& result = call.value("result");
  auto& pending = call.state<Pending>();
  std::lock_guard lk(pending.mu);
  if (pending.waiting.erase(id) == 0) return nullptr;
  pending.answers.emplace_back(id, result);
  if (pending.wake_fd >= 0) {
    // A full pipe already has the loop awake.
    [[maybe_unused]] const ssize_t n = ::write(pending.wake_fd, "!", 1);
  }
  return nullptr;
}

shell::Reply agent_away(shell::Call& call) {
  const bool on = call.flag("on");
  // Agent requests reach "main" only; another window's bot is not the one they wait for.
  if (call.label != "main") return nullptr;
  auto& pending = call.state<Pending>();
  std::lock_guard lk(pending.mu);
  pending.away = on;
  return nullptr;
}

}  // namespace

void create_agent_states(shell::States& states) { states.manage<Pending>(); }

void register_agent_commands(shell::Dispatcher& d) {
  d.add("agent_ready", shell::Mode::S, agent_ready);
  d.add("agent_reply", shell::Mode::S, agent_reply);
  d.add("agent_away", shell::Mode::S, agent_away);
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

std::optional<std::chrono::seconds> page_wait(const json& cmd, const json& args) {
  if (cmd == "send_picture") return std::chrono::seconds(120);
  if (cmd != "ask" && cmd != "show" && cmd != "listen" && cmd != "addon.hello") return std::nullopt;
  // The page reads the wait as JavaScript's Number() does: numbers and numeric text count.
  double n = 0;
  const json given = member(args, "wait_seconds");
  if (given.is_number()) {
    n = given.get<double>();
  } else if (given.is_string()) {
    const std::string text = given.get<std::string>();
    size_t a = 0, b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
    const std::string t = text.substr(a, b - a);
    char* end = nullptr;
    const double v = t.empty() ? 0 : std::strtod(t.c_str(), &end);
    n = t.empty() || (end && *end == '\0') ? v : std::nan("");
  } else if (given.is_boolean()) {
    n = given.get<bool>() ? 1 : 0;
  }
  if (n == 0 || std::isnan(n)) n = 120;
  return std::chrono::seconds(static_cast<int64_t>(std::ceil(std::clamp(n, 10.0, 600.0))));
}

std::chrono::seconds agent_wait(const json& cmd, const json& args, bool forwarded) {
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
  auto wait = std::chrono::seconds(base + 15);
  // The channel never gives up before the page can answer: its card may still be clicked.
  if (auto page = page_wait(cmd, args)) {
    if (forwarded) *page += kForwardedExtraWait;
    wait = std::max(wait, *page + std::chrono::seconds(15));
  } else if (forwarded) {
    wait = std::max(wait, kForwardedCallWait + std::chrono::seconds(15));
  }
  return wait;
}

}  // namespace q::agent
