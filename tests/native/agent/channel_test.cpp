#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <regex>
#include <set>
#include <vector>

#include "agent/grants.h"
#include "channel_env.h"

namespace {

using nlohmann::json;
using q::test::ChannelEnv;
using q::test::Client;
namespace fs = std::filesystem;

const json kOk = {{"ok", true}};
const json kNotAllowed = {{"error", "Not allowed."}};
const json kTooLong = {{"error", "That request is too long."}};

TEST(AgentChannel, WritesAgentFileForThisRunOnly) {
  auto& env = ChannelEnv::get();
  ASSERT_NE(env.port, 0);
  const std::string text = q::test::read_text(env.file);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\{"key":"[0-9a-f]{32}","port":[0-9]+\})"))) << text;

  struct stat st {};
  ASSERT_EQ(::stat(env.file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(env.file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A second ready changes nothing.
  EXPECT_TRUE(q::test::value_of(env.inv->call("agent_ready", json::object())).is_null());
  EXPECT_EQ(q::test::read_text(env.file), text);
  EXPECT_EQ(Client(env.port).ask(env.request("here", json::object())), kOk);
  env.app().take_events();
}

// The exit clean-up runs in a child, as the app's last act; the file is put back afterwards.
TEST(AgentChannel, ExitCleanupDeletesOnlyItsOwnFile) {
  auto& env = ChannelEnv::get();
  const std::string mine = q::test::read_text(env.file);
  struct Case {
    std::string on_disk;
    bool survives;
  };
  std::string changed = mine;
  changed.back() = ' ';
  const Case cases[] = {{mine, false}, {changed, true}, {R"({"key":"other","port":2})", true}};
  for (const auto& c : cases) {
    std::ofstream(env.file, std::ios::binary | std::ios::trunc) << c.on_disk;
    const pid_t pid = ::fork();
    if (pid == 0) {
      q::agent::agent_exit_cleanup();
      ::_exit(fs::exists(env.file) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), c.survives ? 1 : 0) << c.on_disk;
    if (c.survives) {
      EXPECT_EQ(q::test::read_text(env.file), c.on_disk);
    }
  }
  std::ofstream(env.file, std::ios::binary | std::ios::trunc) << mine;
}

TEST(AgentChannel, HereAndMeetAreAnsweredByTheChannel) {
  auto& env = ChannelEnv::get();
  env.app().take_events();
  EXPECT_EQ(Client(env.port).ask(env.request("here", json::object())), kOk);
  auto ev = env.events(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].label, "main");
  EXPECT_EQ(ev[0].event, "opened-again");
  EXPECT_TRUE(ev[0].payload.is_null());

  struct Case {
    json args;
    std::vector<std::pair<std::string, std::string>> events;
  };
  const std::string code = "abcdefgh-_123456";
  const Case cases[] = {
      {{{"link", "quorins://meet?c=" + code}}, {{"meet", code}}},
      {{{"link", "quorins://friend/AB12CD"}}, {{"link", "quorins://friend/AB12CD"}}},
      {{{"link", "quorins://elsewhere"}}, {}},
      {{{"link", 42}}, {}},
      {nullptr, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Client(env.port).ask(env.request("meet", c.args)), kOk) << c.args;
    auto got = env.events(c.events.size());
    ASSERT_EQ(got.size(), c.events.size()) << c.args;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].label, "main");
      EXPECT_EQ(got[i].event, c.events[i].first);
      EXPECT_EQ(got[i].payload, c.events[i].second);
    }
  }
}

TEST(AgentChannel, RequestsWithoutTheKeyAreRefused) {
  auto& env = ChannelEnv::get();
  env.app().take_events();
  std::string upper = env.key;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string lines[] = {
      json{{"key", std::string(32, '0')}, {"cmd", "here"}}.dump() + "\n",
      json{{"key", upper}, {"cmd", "here"}}.dump() + "\n",
      json{{"key", env.key + "0"}, {"cmd", "here"}}.dump() + "\n",
      json{{"key", env.key.substr(1)}, {"cmd", "here"}}.dump() + "\n",
      json{{"key", 12345}, {"cmd", "here"}}.dump() + "\n",
      json{{"cmd", "here"}}.dump() + "\n",
      json::array({env.key, "here"}).dump() + "\n",
      "not json\n",
      "\n",
  };
  for (const auto& line : lines) {
    Client c(env.port);
    c.send(line);
    const auto reply = c.read_all();
    ASSERT_TRUE(reply) << line;
    EXPECT_EQ(*reply, "{\"error\":\"Not allowed.\"}\n") << line;
  }
  // Not UTF-8: closed without a reply.
  Client bad(env.port);
  bad.send("{\"key\":\"\xff\xfe\",\"cmd\":\"here\"}\n");
  EXPECT_FALSE(bad.read_all());
  EXPECT_TRUE(env.app().take_events().empty());
}

// A line of the limit ended by a line feed or by the client closing its side is read as it
// stands; a longer one is read to its end and refused in words, never cut (a cut line reads as
// "Not allowed.") and never left unread (closing then resets the client mid-send).
TEST(AgentChannel, LineLimit) {
  auto& env = ChannelEnv::get();
  env.app().take_events();
  const auto at_limit = [&] {
    json req = env.request("here", {{"pad", ""}});
    req["args"]["pad"] = std::string(q::agent::kMaxRequestBytes - req.dump().size(), 'p');
    return req.dump();
  };
  ASSERT_EQ(at_limit().size(), q::agent::kMaxRequestBytes);
  {
    Client c(env.port);
    c.send(at_limit());
    c.end_sending();
    EXPECT_EQ(json::parse(c.read_all().value_or(""), nullptr, false), kOk);
  }
  {
    Client c(env.port);
    c.send(at_limit() + "\n");
    EXPECT_EQ(json::parse(c.read_all().value_or(""), nullptr, false), kOk);
  }
  EXPECT_EQ(env.events(2).size(), 2u);
  // One byte over, 4 MB over (sent whole before the answer is read), and over with the client
  // closing its side: refused, and nothing reaches the page.
  for (const std::string& line : {at_limit() + " \n", env.request("say", {{"text", std::string(4 << 20, 'x')}}).dump() + "\n",
                                  env.request("say", {{"text", std::string(100000, 'x')}}).dump()}) {
    Client c(env.port);
    ASSERT_TRUE(c.send(line)) << "reset after " << line.size() << " bytes";
    if (line.back() != '\n') c.end_sending();
    EXPECT_EQ(json::parse(c.read_all().value_or(""), nullptr, false), kTooLong) << line.size();
  }
  // The limit and no more, from a client that then waits: read as it stands once it has said
  // nothing more for the read time-out; past the limit and then silent: refused.
  {
    Client c(env.port);
    c.send(std::string(q::agent::kMaxRequestBytes, 'x'));
    EXPECT_EQ(json::parse(c.read_all().value_or(""), nullptr, false), kNotAllowed);
  }
  {
    Client c(env.port);
    c.send(std::string(q::agent::kMaxRequestBytes + 10, 'x'));
    EXPECT_EQ(json::parse(c.read_all().value_or(""), nullptr, false), kTooLong);
  }
  EXPECT_TRUE(env.app().take_events().empty());
}

// What clients write is read the way the page reads its own calls: a lone surrogate escape
// (text cut inside an emoji) is U+FFFD, and the agent's app name is kept to 60 characters.
TEST(AgentChannel, CutEmojisAndLongClientNames) {
  auto& env = ChannelEnv::get();
  env.app().take_events();
  const std::string smile = "\U0001F600";
  const std::string key = json(env.key).dump();
  const std::string name = "A" + std::string(20000, 'x') + smile;
  std::string longer;
  for (int i = 0; i < 15000; ++i) longer += smile;
  struct Case {
    std::string args;  // raw JSON text
    json want;
  } cases[] = {
      {R"({"text":"cut \ud83d"})", {{"text", "cut \uFFFD"}}},
      {R"({"text":"\ude00 low first, \ud83d\ude00 whole"})", {{"text", "\uFFFD low first, " + smile + " whole"}}},
      {R"({"text":"\\ud83d is no escape"})", {{"text", "\\ud83d is no escape"}}},
      {json({{"_client", longer}, {"text", "hi"}}).dump(), {{"_client", [&] {
                                                              std::string s;
                                                              for (int i = 0; i < 60; ++i) s += smile;
                                                              return s;
                                                            }()}, {"text", "hi"}}},
      {json({{"_client", name}}).dump(), {{"_client", "A" + std::string(59, 'x')}}},
      {R"({"_client":"Claude Code \ud83d"})", {{"_client", "Claude Code \uFFFD"}}},
      {R"({"_client":7})", {{"_client", 7}}},
  };
  for (const auto& c : cases) {
    Client client(env.port);
    client.send(R"({"args":)" + c.args + R"(,"cmd":"say","key":)" + key + "}\n");
    const auto ev = env.events(1);
    ASSERT_EQ(ev.size(), 1u) << c.args.substr(0, 80);
    EXPECT_EQ(ev[0].payload["args"], c.want) << c.args.substr(0, 80);
    env.inv->call("agent_reply", {{"id", ev[0].payload["id"]}, {"result", {{"text", "ok"}}}});
    EXPECT_EQ(json::parse(client.read_all().value_or(""), nullptr, false), json({{"text", "ok"}}));
  }
}

TEST(AgentChannel, SilentClientsAreClosedWithoutReply) {
  auto& env = ChannelEnv::get();
  Client silent(env.port), halfway(env.port);
  halfway.send(env.request("here", json::object()).dump().substr(0, 20));
  EXPECT_FALSE(silent.read_all());
  EXPECT_FALSE(halfway.read_all());
  EXPECT_EQ(Client(env.port).ask(env.request("here", json::object())), kOk);
  env.app().take_events();
}

TEST(AgentChannel, TwoHundredClientsAtOnce) {
  auto& env = ChannelEnv::get();
  env.app().take_events();
  constexpr int n = 200;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&] {
      if (Client(env.port).ask(env.request("here", json::object())) == kOk) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), n);
  EXPECT_EQ(env.events(n).size(), static_cast<size_t>(n));
}

// Connections that never send their line cannot stop the channel: past the cap, the oldest that
// have stayed silent for a while make room.
TEST(AgentChannel, FloodOfIdleConnectionsDoesNotStopTheChannel) {
  auto& env = ChannelEnv::get();
  const size_t flood = q::agent::kMaxUncheckedConnections + 60;
  std::vector<Client> idle;
  for (size_t i = 0; i < flood; ++i) {
    idle.emplace_back(env.port);
    ASSERT_GE(idle.back().fd, 0);
  }
  EXPECT_EQ(Client(env.port).ask(env.request("here", json::object())), kOk);
  env.app().take_events();
  // The oldest were pushed out before the answer was written.
  size_t closed = 0;
  for (size_t i = 0; i < 60; ++i) {
    pollfd p{idle[i].fd, POLLIN, 0};
    char b;
    if (::poll(&p, 1, 1000) == 1 && ::recv(idle[i].fd, &b, 1, MSG_DONTWAIT) == 0) ++closed;
  }
  EXPECT_EQ(closed, 60u);
}

TEST(AgentChannel, PageRequestsAreForwardedAndAnswered) {
  auto& env = ChannelEnv::get();
  env.app().take_events();
  // The page's answer travels back unchanged, whatever JSON it is.
  const json answers[] = {json{{"text", "Said it."}}, json(nullptr), json::array({1, "two", 3.5})};
  uint64_t last = 0;
  for (const auto& answer : answers) {
    Client c(env.port);
    c.send(env.request("say", {{"text", "hi"}}).dump() + "\n");
    auto ev = env.events(1);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].label, "main");
    EXPECT_EQ(ev[0].event, "agent");
    EXPECT_EQ(ev[0].payload["cmd"], "say");
    EXPECT_EQ(ev[0].payload["args"], json({{"text", "hi"}}));
    const uint64_t id = ev[0].payload["id"].get<uint64_t>();
    if (last) {
      EXPECT_EQ(id, last + 1);
    }
    last = id;
    EXPECT_TRUE(q::test::value_of(env.inv->call("agent_reply", {{"id", id}, {"result", answer}})).is_null());
    EXPECT_EQ(json::parse(c.read_all().value_or(""), nullptr, false), answer);
    // A second answer to the same id is ignored.
    EXPECT_TRUE(q::test::value_of(env.inv->call("agent_reply", {{"id", id}, {"result", 1}})).is_null());
  }
  // No "cmd" and no "args" still reach the page, as nulls.
  Client bare(env.port);
  bare.send(json{{"key", env.key}}.dump() + "\n");
  auto ev = env.events(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_TRUE(ev[0].payload["cmd"].is_null());
  EXPECT_TRUE(ev[0].payload["args"].is_null());
  env.inv->call("agent_reply", {{"id", ev[0].payload["id"]}, {"result", {{"ok", true}}}});
  EXPECT_EQ(json::parse(bare.read_all().value_or(""), nullptr, false), kOk);

  EXPECT_TRUE(q::test::value_of(env.inv->call("agent_reply", {{"id", 999999}, {"result", 1}})).is_null());
  EXPECT_TRUE(q::test::is_fail(env.inv->call("agent_reply", {{"id", 1}})));
}

TEST(AgentChannel, NamedFileIsReadableWhileTheRequestWaits) {
  auto& env = ChannelEnv::get();
  env.app().take_events();
  const std::string path = "/home/someone/Pictures/cat.png";
  Client c(env.port);
  c.send(env.request("send_picture", {{"path", path}}).dump() + "\n");
  auto ev = env.events(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_TRUE(q::agent::is_read_path_granted(path));
  env.inv->call("agent_reply", {{"id", ev[0].payload["id"]}, {"result", {{"text", "Sent."}}}});
  EXPECT_EQ(json::parse(c.read_all().value_or(""), nullptr, false), json({{"text", "Sent."}}));
  EXPECT_FALSE(q::agent::is_read_path_granted(path));
}

// Nobody answers within the wait (cut to 15 s here): the client is told, the named file stays
// readable for the page that may still be reading it, and a late answer is dropped.
TEST(AgentChannel, UnansweredRequestTimesOut) {
  auto& env = ChannelEnv::get();
  env.app().take_events();
  auto& pending = env.inv->states.get<q::agent::Pending>();
  {
    std::lock_guard lk(pending.mu);
    pending.wait_cap = std::chrono::seconds(15);
  }
  const std::string path = "/tmp/late answer.png";
  Client c(env.port);
  c.send(env.request("send_picture", {{"path", path}, {"wait_seconds", 0}}).dump() + "\n");
  auto ev = env.events(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(json::parse(c.read_all().value_or(""), nullptr, false),
            json({{"error", "Quorins didn't answer. Is it still open?"}}));
  EXPECT_TRUE(q::agent::is_read_path_granted(path));
  EXPECT_TRUE(q::test::value_of(env.inv->call("agent_reply", {{"id", ev[0].payload["id"]}, {"result", 1}})).is_null());
  q::agent::revoke_read_path(path);
  std::lock_guard lk(pending.mu);
  pending.wait_cap.reset();
}

// Clients that hang up at any point leave the app running (no SIGPIPE) and the channel open.
TEST(AgentChannel, ClientsThatHangUpEarly) {
  auto& env = ChannelEnv::get();
  env.app().take_events();
  { Client c(env.port); }
  {
    Client c(env.port);
    c.send(env.request("here", json::object()).dump().substr(0, 10));
  }
  {
    Client c(env.port);
    c.send(env.request("here", json::object()).dump() + "\n");
  }
  EXPECT_EQ(env.events(1).size(), 1u);  // it was sent whole, so it is still carried out
  {
    // Gone before a large answer is written.
    Client c(env.port);
    c.send(env.request("status", json::object()).dump() + "\n");
    auto ev = env.events(1);
    ASSERT_EQ(ev.size(), 1u);
    c.close();
    env.inv->call("agent_reply", {{"id", ev[0].payload["id"]}, {"result", {{"text", std::string(8 << 20, 'z')}}}});
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Client(env.port).ask(env.request("here", json::object())), kOk);
  env.app().take_events();
}

// Ten agents hang up while their questions wait: the page is told each one's id, so it can
// withdraw them, and a live agent's question is still answered.
TEST(AgentChannel, HungUpClientsAreToldToThePage) {
  auto& env = ChannelEnv::get();
  env.app().take_events();
  std::vector<Client> dead;
  std::set<uint64_t> dead_ids;
  for (int i = 0; i < 10; ++i) {
    dead.emplace_back(env.port);
    dead.back().send(env.request("ask", {{"question", "Still there?"}}).dump() + "\n");
    const auto ev = env.events(1);
    ASSERT_EQ(ev.size(), 1u);
    dead_ids.insert(ev[0].payload["id"].get<uint64_t>());
  }
  Client live(env.port);
  live.send(env.request("ask", {{"question", "Live?"}}).dump() + "\n");
  const auto asked = env.events(1);
  ASSERT_EQ(asked.size(), 1u);
  const json live_id = asked[0].payload["id"];
  dead.clear();
  std::set<uint64_t> told;
  for (const auto& ev : env.events(10)) {
    EXPECT_EQ(ev.label, "main");
    EXPECT_EQ(ev.event, q::agent::kAgentGoneEvent);
    told.insert(ev.payload["id"].get<uint64_t>());
  }
  EXPECT_EQ(told, dead_ids);
  env.inv->call("agent_reply", {{"id", live_id}, {"result", {{"text", "They picked: Yes"}}}});
  EXPECT_EQ(json::parse(live.read_all().value_or(""), nullptr, false), json({{"text", "They picked: Yes"}}));
  // An answer, or a time-out, is no hang-up.
  EXPECT_TRUE(env.app().take_events().empty());
}

TEST(AgentChannel, WaitByCommand) {
  struct Case {
    const char* cmd;
    json args;
    int seconds;
  };
  const Case cases[] = {
      {"ask", json::object(), 135},
      {"ask", {{"wait_seconds", 30}}, 45},
      {"ask", json::parse(R"({"wait_seconds":30})"), 45},
      {"ask", {{"wait_seconds", 5000}}, 615},
      {"ask", {{"wait_seconds", -5}}, 135},
      {"ask", {{"wait_seconds", 30.5}}, 135},
      {"ask", {{"wait_seconds", "30"}}, 135},
      // The page waits 120 s for 0 or text that is no number, and reads numeric text: the
      // channel waits for it.
      {"listen", {{"wait_seconds", 0}}, 135},
      {"ask", {{"wait_seconds", 0}}, 135},
      {"ask", {{"wait_seconds", "300"}}, 315},
      {"show", {{"wait_seconds", " 45 "}}, 135},
      {"show", {{"wait_seconds", "abc"}}, 135},
      {"addon.hello", {{"wait_seconds", "9000"}}, 615},
      {"ask", {{"wait_seconds", 3}}, 25},
      {"send_picture", {{"wait_seconds", 10}}, 135},
      {"say", {{"wait_seconds", 0}}, 15},
      {"say", {{"wait_seconds", "300"}}, 15},
      {"say", json::object(), 15},
      {"say", {{"wait_seconds", 60}}, 75},
      {"hello", nullptr, 15},
      {"send_file", {{"wait_seconds", 10}}, 1815},
      {"addon.files.send", json::object(), 1815},
      {"voice_clip", {{"wait_seconds", 600}}, 60},
      {"send_picture", json::object(), 135},
      {"addon.hello", json::array(), 135},
  };
  for (const auto& c : cases)
    EXPECT_EQ(q::agent::agent_wait(c.cmd, c.args).count(), c.seconds) << c.cmd << " " << c.args;
  // Passed on to the person's other device, the page may take 30 s longer; any other request
  // is answered there or given up on after 20 s.
  EXPECT_EQ(q::agent::agent_wait("ask", {{"wait_seconds", "300"}}, true).count(), 345);
  EXPECT_EQ(q::agent::agent_wait("ask", {{"wait_seconds", 0}}, true).count(), 165);
  EXPECT_EQ(q::agent::agent_wait("say", json::object(), true).count(), 35);
  EXPECT_EQ(q::agent::agent_wait("say", {{"wait_seconds", 60}}, true).count(), 75);
  EXPECT_EQ(q::agent::agent_wait("send_file", json::object(), true).count(), 1815);
}

// The main window tells the channel while its bot is away on the person's other device; a
// request waits as that was when it came in. Another window's word changes nothing.
TEST(AgentChannel, RequestsWhileTheBotIsAwayWaitForTheOtherDevice) {
  auto& env = ChannelEnv::get();
  env.app().take_events();
  auto& pending = env.inv->states.get<q::agent::Pending>();
  auto waited = [&](const std::string& cmd, const json& args) {
    Client c(env.port);
    c.send(env.request(cmd, args).dump() + "\n");
    const auto ev = env.events(1);
    EXPECT_EQ(ev.size(), 1u);
    if (ev.empty()) return int64_t{-1};
    int64_t secs = 0;
    {
      std::lock_guard lk(pending.mu);
      secs = pending.last_wait.count();
    }
    env.inv->call("agent_reply", {{"id", ev[0].payload["id"]}, {"result", {{"text", "ok"}}}});
    EXPECT_EQ(json::parse(c.read_all().value_or(""), nullptr, false), json({{"text", "ok"}}));
    return secs;
  };
  const json ask = {{"question", "Coffee?"}, {"wait_seconds", 300}};
  EXPECT_EQ(waited("say", {{"text", "hi"}}), 15);
  EXPECT_TRUE(q::test::value_of(env.inv->call("agent_away", {{"on", true}})).is_null());
  EXPECT_EQ(waited("say", {{"text", "hi"}}), 35);
  EXPECT_EQ(waited("ask", ask), 345);
  env.inv->call("agent_away", {{"on", false}}, "p2");
  EXPECT_EQ(waited("ask", ask), 345);
  env.inv->call("agent_away", {{"on", false}});
  EXPECT_EQ(waited("ask", ask), 315);
  env.inv->call("agent_away", {{"on", true}}, "p2");
  EXPECT_EQ(waited("say", {{"text", "hi"}}), 15);
  EXPECT_TRUE(q::test::is_fail(env.inv->call("agent_away", json::object())));
  EXPECT_TRUE(q::test::is_fail(env.inv->call("agent_away", {{"on", "yes"}})));
  std::lock_guard lk(pending.mu);
  EXPECT_FALSE(pending.away);
}

}  // namespace
