// The channel under hostile load: clients that hang up while the page has not answered, bursts
// of connections, nesting meant to exhaust the stack, more waiting requests than it keeps, and
// an agent.json that cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <dirent.h>

#include <functional>
#include <map>
#include <set>

#include "agent/grants.h"
#include "channel_env.h"

namespace {

using nlohmann::json;
using q::test::ChannelEnv;
using q::test::Client;
namespace fs = std::filesystem;

const json kOkReply = {{"ok", true}};

size_t entries(const char* dir) {
  size_t n = 0;
  if (DIR* d = ::opendir(dir)) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}
size_t open_fds() { return entries("/proc/self/fd"); }
size_t threads() { return entries("/proc/self/task"); }

// Room for a thousand clients and the channel's side of them in this one process.
void raise_fd_limit() {
  rlimit r{};
  ::getrlimit(RLIMIT_NOFILE, &r);
  if (r.rlim_cur < 4096) {
    r.rlim_cur = std::min<rlim_t>(4096, r.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
}

q::agent::Pending& pending() { return ChannelEnv::get().inv->states.get<q::agent::Pending>(); }
size_t waiting() {
  std::lock_guard lk(pending().mu);
  return pending().waiting.size();
}

// Polls `done` until it holds or a generous safety net runs out.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Opens `n` connections at once, sends `line` on each and collects what each got before the
// app closed it (empty: closed without a reply).
std::vector<std::string> burst(uint16_t port, size_t n, const std::string& line) {
  struct Conn {
    int fd = -1;
    size_t sent = 0;
    std::string got;
    bool done = false;
  };
  std::vector<Conn> cs(n);
  for (auto& c : cs) {
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (c.fd < 0 || (::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS))
      c.done = true;
  }
  std::vector<pollfd> fds;
  std::vector<size_t> which;
  char buf[4096];
  for (;;) {
    fds.clear();
    which.clear();
    for (size_t i = 0; i < cs.size(); ++i) {
      if (cs[i].done) continue;
      fds.push_back({cs[i].fd, static_cast<short>(cs[i].sent < line.size() ? POLLOUT : POLLIN), 0});
      which.push_back(i);
    }
    if (fds.empty() || ::poll(fds.data(), fds.size(), 60000) <= 0) break;  // a safety net only
    for (size_t k = 0; k < fds.size(); ++k) {
      Conn& c = cs[which[k]];
      if (!fds[k].revents) continue;
      if (c.sent < line.size()) {
        const ssize_t w = ::send(c.fd, line.data() + c.sent, line.size() - c.sent, MSG_NOSIGNAL);
        if (w > 0) c.sent += static_cast<size_t>(w);
        else if (errno != EAGAIN) c.done = true;
        continue;
      }
      const ssize_t r = ::recv(c.fd, buf, sizeof buf, 0);
      if (r > 0) c.got.append(buf, static_cast<size_t>(r));
      else if (r == 0 || errno != EAGAIN) c.done = true;
    }
  }
  std::vector<std::string> out;
  for (auto& c : cs) {
    if (c.fd >= 0) ::close(c.fd);
    out.push_back(c.got);
  }
  return out;
}

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Clients that hang up before the page answers cost nothing afterwards: no thread ever, and
// their sockets, entries and file grants go as soon as the channel sees them go.
TEST(AgentChannelStress, HungUpRequestsAreDroppedAtOnce) {
  auto& env = ChannelEnv::get();
  raise_fd_limit();
  ASSERT_TRUE(eventually([] { return waiting() == 0; }));
  env.app().take_events();
  const size_t fds_before = open_fds(), threads_before = threads();
  constexpr int n = 1100;
  for (int i = 0; i < n; ++i) {
    Client c(env.port);
    ASSERT_GE(c.fd, 0);
    c.send(env.request("send_file", {{"path", "/tmp/hung-up-" + std::to_string(i)}}).dump() + "\n");
  }
  EXPECT_TRUE(eventually([&] { return waiting() == 0 && open_fds() <= fds_before; }))
      << waiting() << " waiting, " << open_fds() << " descriptors, " << fds_before << " before";
  EXPECT_LE(threads(), threads_before);
  for (const auto& p : q::agent::granted_read_paths()) EXPECT_EQ(p.rfind("/tmp/hung-up-", 0), std::string::npos) << p;
  EXPECT_EQ(Client(env.port).ask(env.request("here", json::object())), kOkReply);
  // The page heard of every one of them, and of each one's going (the last goings may be told a
  // moment after the descriptor count is back, on a busy machine).
  std::set<uint64_t> asked, gone;
  eventually([&] {
    for (const auto& ev : env.app().take_events()) {
      if (ev.event == "agent") asked.insert(ev.payload["id"].get<uint64_t>());
      if (ev.event == q::agent::kAgentGoneEvent) gone.insert(ev.payload["id"].get<uint64_t>());
    }
    return !asked.empty() && gone == asked;
  });
  EXPECT_FALSE(asked.empty());
  EXPECT_EQ(gone, asked);
}

// A burst far past the cap of connections being read: every one is read and answered.
TEST(AgentChannelStress, ThousandSimultaneousRequestsAreAllAnswered) {
  auto& env = ChannelEnv::get();
  raise_fd_limit();
  env.app().take_events();
  const auto replies = burst(env.port, 1000, env.request("here", json::object()).dump() + "\n");
  size_t ok = 0;
  for (const auto& r : replies) {
    const json v = json::parse(r, nullptr, false);
    if (v == kOkReply) ++ok;
    else EXPECT_EQ(v, json({{"error", q::agent::kBusy}})) << "got: " << r.substr(0, 80);
  }
  EXPECT_EQ(ok, 1000u);
  env.events(1000);
}

// A connection that has begun its line is never pushed out to make room: past the cap, new
// ones wait until there is room, and every line is answered.
TEST(AgentChannelStress, HalfSentLinesKeepTheirPlace) {
  auto& env = ChannelEnv::get();
  raise_fd_limit();
  env.app().take_events();
  const std::string line = env.request("here", json::object()).dump() + "\n";
  std::vector<Client> slow;
  for (size_t i = 0; i < q::agent::kMaxUncheckedConnections + 20; ++i) {
    slow.emplace_back(env.port);
    ASSERT_TRUE(slow.back().send(line.substr(0, 10)));
  }
  for (auto& c : slow) ASSERT_TRUE(c.send(line.substr(10)));
  for (auto& c : slow) EXPECT_EQ(json::parse(c.read_all().value_or(""), nullptr, false), kOkReply);
  env.events(slow.size());
}

TEST(AgentChannelStress, DeepNestingIsRefusedBeforeAnythingElse) {
  auto& env = ChannelEnv::get();
  env.app().take_events();
  const std::string head = R"({"key":")" + env.key + R"(","cmd":"say","args":)";
  // Past the line's limit it is refused for its length alone.
  for (const size_t depth : {1000u, 10000u, 32000u, 60000u}) {
    Client c(env.port);
    c.send(head + nested(depth) + "}\n");
    const char* want = depth < 60000 ? q::agent::kTooDeep : q::agent::kTooLong;
    EXPECT_EQ(json::parse(c.read_all().value_or(""), nullptr, false), json({{"error", want}})) << depth;
  }
  EXPECT_TRUE(env.app().take_events().empty());
  // At the limit (the request object is the first level) it still reaches the page whole.
  Client c(env.port);
  c.send(head + nested(999) + "}\n");
  auto ev = env.events(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].payload["args"].dump(), nested(999));
  env.inv->call("agent_reply", {{"id", ev[0].payload["id"]}, {"result", kOkReply}});
  EXPECT_EQ(json::parse(c.read_all().value_or(""), nullptr, false), kOkReply);
  EXPECT_EQ(Client(env.port).ask(env.request("here", json::object())), kOkReply);
  env.app().take_events();
}

// Past the cap of waiting requests the answer is "busy" at once; the waiting ones still get
// their own answers, and a client that hangs up gives its file grant back.
TEST(AgentChannelStress, WaitingRequestsAreCapped) {
  auto& env = ChannelEnv::get();
  raise_fd_limit();
  ASSERT_TRUE(eventually([] { return waiting() == 0; }));
  env.app().take_events();
  const size_t cap = q::agent::kMaxWaitingRequests;
  std::vector<Client> held;
  for (size_t i = 0; i < cap; ++i) {
    held.emplace_back(env.port);
    held.back().send(env.request("say", {{"text", std::to_string(i)}, {"wait_seconds", 600}}).dump() + "\n");
  }
  auto events = env.events(cap);
  ASSERT_EQ(events.size(), cap);
  EXPECT_EQ(Client(env.port).ask(env.request("say", {{"text", "one more"}})), json({{"error", q::agent::kBusy}}));
  EXPECT_EQ(Client(env.port).ask(env.request("here", json::object())), kOkReply);  // never busy
  env.app().take_events();
  for (const auto& e : events)
    env.inv->call("agent_reply", {{"id", e.payload["id"]}, {"result", {{"text", "said " + e.payload["args"]["text"].get<std::string>()}}}});
  for (size_t i = 0; i < cap; ++i)
    EXPECT_EQ(json::parse(held[i].read_all().value_or(""), nullptr, false), json({{"text", "said " + std::to_string(i)}}));

  // Room again; a client that goes takes its grant with it, and a late answer is dropped.
  const std::string path = "/tmp/gone before the answer.png";
  Client c(env.port);
  c.send(env.request("send_picture", {{"path", path}}).dump() + "\n");
  auto ev = env.events(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_TRUE(q::agent::is_read_path_granted(path));
  c.close();
  EXPECT_TRUE(eventually([&] { return !q::agent::is_read_path_granted(path) && waiting() == 0; }));
  EXPECT_TRUE(q::test::value_of(env.inv->call("agent_reply", {{"id", ev[0].payload["id"]}, {"result", kOkReply}})).is_null());
}

// agent.json that cannot be made fresh: rewritten over its old bytes when the disk has no room
// for a new file, else removed, so no agent is sent to a dead port; the page hears "agent-off".
// Each case runs in a child with a home of its own, as a fresh start of the app.
json start_in_child(const std::function<void(const fs::path& home)>& prepare) {
  int out[2];
  if (::pipe(out) != 0) return nullptr;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    char tmpl[] = "/tmp/quorins-full-XXXXXX";
    const fs::path home = ::mkdtemp(tmpl);
    ::setenv("HOME", home.c_str(), 1);
    const fs::path file = home / ".quorins" / "agent.json";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << R"({"key":"0123456789abcdef0123456789abcdef","port":1})";
    prepare(home);
    auto* inv = new q::test::Invoker;
    q::agent::create_agent_states(inv->states);
    q::agent::register_agent_commands(inv->dispatcher);
    inv->call("agent_ready", json::object());
    json r = {{"exists", fs::exists(file)}, {"events", json::array()}};
    for (const auto& e : inv->app.take_events()) r["events"].push_back({{"event", e.event}, {"label", e.label}, {"payload", e.payload}});
    if (fs::exists(file)) {
      const auto doc = json::parse(q::test::read_text(file), nullptr, false);
      r["file"] = doc;
      if (doc.is_object() && doc["port"].is_number()) {
        q::test::Client c(doc["port"].get<uint16_t>());
        r["here"] = c.ask({{"key", doc["key"]}, {"cmd", "here"}, {"args", json::object()}});
      }
    }
    const std::string text = r.dump();
    [[maybe_unused]] auto w = ::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return json::parse(got, nullptr, false);
}

TEST(AgentChannelStress, AgentFileIsNeverLeftStale) {
  // No room for any byte (a full disk, here a file size limit of 0): the old file goes.
  const json full = start_in_child([](const fs::path&) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit r{0, 0};
    ::setrlimit(RLIMIT_FSIZE, &r);
  });
  ASSERT_TRUE(full.is_object()) << full;
  EXPECT_EQ(full["exists"], false);
  ASSERT_EQ(full["events"].size(), 1u) << full;
  EXPECT_EQ(full["events"][0]["label"], "main");
  EXPECT_EQ(full["events"][0]["event"], "agent-off");
  EXPECT_EQ(full["events"][0]["payload"]["full"], true);
  EXPECT_NE(full["events"][0]["payload"]["error"].get<std::string>().find("(os error"), std::string::npos);

  // No new file can be made next to it, but the old one takes the new bytes: it is rewritten.
  const json in_place = start_in_child([](const fs::path& home) { fs::create_directories(home / ".quorins" / "agent.json.part"); });
  ASSERT_TRUE(in_place.is_object()) << in_place;
  EXPECT_EQ(in_place["exists"], true);
  EXPECT_EQ(in_place["events"], json::array());
  EXPECT_NE(in_place["file"]["port"], 1);
  EXPECT_EQ(in_place["here"], kOkReply);
}

}  // namespace
