#include <gtest/gtest.h>

#include <future>

#include "channel_env.h"

namespace {

using nlohmann::json;
using q::agent::call_app;
using q::agent::CallOutcome;
using q::test::ChannelEnv;
namespace fs = std::filesystem;

// The failure text; empty when no app was reachable.
std::string failure_of(const CallOutcome& r) { return r.kind == CallOutcome::Reply ? "<a reply>" : r.text; }

// HOME pointed elsewhere for one test, then back to the channel's.
struct OtherHome {
  fs::path dir;
  OtherHome() {
    ChannelEnv::get();
    char tmpl[] = "/tmp/quorins-client-XXXXXX";
    dir = ::mkdtemp(tmpl);
    fs::create_directories(dir / ".quorins");
    ::setenv("HOME", dir.c_str(), 1);
  }
  ~OtherHome() {
    ::setenv("HOME", ChannelEnv::get().home.c_str(), 1);
    fs::remove_all(dir);
  }
  void agent_file(const std::string& text) { std::ofstream(dir / ".quorins" / "agent.json") << text; }
};

// A socket on a free loopback port, listening unless `backlog` is 0; `rcvbuf` sets its window.
int loopback_socket(uint16_t& port, int backlog, int rcvbuf = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (backlog > 0) ::listen(fd, backlog);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// A stand-in app on loopback that takes one request and then does what the test says.
struct FakeApp {
  int fd = -1;
  uint16_t port = 0;
  std::thread thread;
  std::promise<std::string> line;
  std::promise<void> release;

  explicit FakeApp(std::function<void(int)> act) {
    fd = loopback_socket(port, 4);
    thread = std::thread([this, act = std::move(act), done = release.get_future()]() mutable {
      const int c = ::accept(fd, nullptr, nullptr);
      std::string got;
      char ch;
      while (::recv(c, &ch, 1, 0) == 1 && ch != '\n') got.push_back(ch);
      line.set_value(got);
      act(c);
      done.wait();
      ::close(c);
    });
  }
  ~FakeApp() {
    release.set_value();
    thread.join();
    ::close(fd);
  }
  std::string agent_file(const json& key) const { return json{{"key", key}, {"port", port}}.dump(); }
};

void answer(int fd, const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

TEST(CallApp, TalksToTheRunningChannel) {
  auto& env = ChannelEnv::get();
  env.app().take_events();
  const auto here = call_app("here", json::object());
  EXPECT_TRUE(q::agent::reply_ok(here));
  EXPECT_EQ(env.events(1).at(0).event, "opened-again");

  EXPECT_TRUE(q::agent::reply_ok(call_app("meet", {{"link", "quorins://friend/AB12CD"}})));
  auto ev = env.events(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].event, "link");

  // A tool request waits for the page's answer, however long it takes.
  auto pending = std::async(std::launch::async, [] { return call_app("status", json::object()); });
  ev = env.events(1);
  ASSERT_EQ(ev.size(), 1u);
  env.inv->call("agent_reply", {{"id", ev[0].payload["id"]}, {"result", {{"text", "All good."}}}});
  const auto got = pending.get();
  ASSERT_EQ(got.kind, CallOutcome::Reply) << failure_of(got);
  EXPECT_EQ(got.reply, json({{"text", "All good."}}));
  EXPECT_FALSE(q::agent::reply_ok(got));
}

TEST(CallApp, NoAppReachable) {
  // A port that was just free: nobody listens there (an app that crashed).
  uint16_t closed_port;
  ::close(loopback_socket(closed_port, 0));
  const std::optional<std::string> files[] = {
      std::nullopt,
      "",
      "not json",
      R"({"key":"k"})",
      R"({"key":"k","port":70000})",
      R"({"key":"k","port":"80"})",
      R"({"key":"k","port":-1})",
      R"({"key":"k","port":1.5})",
      json{{"key", "k"}, {"port", closed_port}}.dump(),
  };
  for (const auto& file : files) {
    OtherHome home;
    if (file) home.agent_file(*file);
    const auto r = call_app("here", json::object());
    ASSERT_EQ(r.kind, CallOutcome::NotReachable) << file.value_or("<none>");
    EXPECT_EQ(failure_of(r), "") << file.value_or("<none>");
  }
  OtherHome home;
  ::unsetenv("HOME");
  EXPECT_EQ(failure_of(call_app("here", json::object())), "");
}

TEST(CallApp, WhatTheAppSendsBack) {
  struct Case {
    std::string sent;  // then the app hangs up
    std::optional<json> reply;
    std::string failure;
  };
  const Case cases[] = {
      {"", std::nullopt, "Quorins closed before answering."},
      {"Hello!\n", std::nullopt, "Quorins sent something odd back."},
      {"{\"ok\":tr", std::nullopt, "Quorins sent something odd back."},
      {"{\"error\":\"Not allowed.\"}\n", json{{"error", "Not allowed."}}, ""},
      {"{\"ok\":true}", json{{"ok", true}}, ""},  // no line feed before the hang-up
      {"null\n{\"ok\":true}\n", json(nullptr), ""},
  };
  for (const auto& c : cases) {
    OtherHome home;
    FakeApp app([&](int fd) {
      answer(fd, c.sent);
      ::shutdown(fd, SHUT_WR);
    });
    home.agent_file(app.agent_file(7));
    const auto r = call_app("say", {{"text", "hi"}});
    EXPECT_EQ(json::parse(app.line.get_future().get()),
              json({{"key", 7}, {"cmd", "say"}, {"args", {{"text", "hi"}}}}));  // the key goes as found
    if (c.reply) {
      ASSERT_EQ(r.kind, CallOutcome::Reply) << c.sent << failure_of(r);
      EXPECT_EQ(r.reply, *c.reply);
    } else {
      EXPECT_EQ(failure_of(r), c.failure) << c.sent;
    }
  }
}

// A start never hangs on an app that takes the connection and never answers.
TEST(CallApp, HereAndMeetGiveUpOnAStuckApp) {
  OtherHome home;
  for (const char* cmd : {"here", "meet"}) {
    FakeApp app([](int) {});
    home.agent_file(app.agent_file("k"));
    const auto r = call_app(cmd, {{"link", "quorins://meet?c=abcdefghijklmnop"}});
    EXPECT_EQ(failure_of(r), "Quorins closed before answering.") << cmd;
  }
}

// A request past the channel's line is refused here, before the app is looked for: the agent
// gets words, and nothing is sent, started or cut off.
TEST(CallApp, TooLongIsRefusedBeforeAnythingIsSent) {
  auto& env = ChannelEnv::get();
  env.app().take_events();
  const auto line_of = [&](size_t pad) {
    return json{{"args", {{"pad", std::string(pad, 'p')}}}, {"cmd", "here"}, {"key", env.key}}.dump().size();
  };
  const size_t fits = q::agent::kMaxRequestBytes - line_of(0);
  ASSERT_EQ(line_of(fits), q::agent::kMaxRequestBytes);
  EXPECT_TRUE(q::agent::reply_ok(call_app("here", {{"pad", std::string(fits, 'p')}})));
  EXPECT_EQ(env.events(1).size(), 1u);
  const auto over = call_app("here", {{"pad", std::string(fits + 1, 'p')}});
  EXPECT_EQ(over.kind, CallOutcome::Failed);
  EXPECT_EQ(failure_of(over), "That request is too long.");
  EXPECT_EQ(failure_of(call_app("say", {{"text", std::string(4 << 20, 'x')}})), "That request is too long.");
  {
    OtherHome nobody;  // no app at all: still refused, not "not reachable"
    EXPECT_EQ(failure_of(call_app("say", {{"text", std::string(4 << 20, 'x')}})), "That request is too long.");
  }
  EXPECT_TRUE(env.app().take_events().empty());
}

// Someone took the connection and then reset it (mid-send or before the answer): a failed call,
// never "not reachable", which would start a second app.
TEST(CallApp, ResetAfterTheConnectionIsAFailedCall) {
  for (size_t size : {size_t{10}, size_t{60000}}) {
    OtherHome home;
    // A small window: the longer request cannot all be handed over before the reset.
    uint16_t port;
    const int fd = loopback_socket(port, 4, 1024);
    std::thread resetter([fd] {
      const int c = ::accept(fd, nullptr, nullptr);
      const linger now{1, 0};
      ::setsockopt(c, SOL_SOCKET, SO_LINGER, &now, sizeof now);
      ::close(c);
    });
    home.agent_file(json{{"key", "k"}, {"port", port}}.dump());
    const auto r = call_app("say", {{"text", std::string(size, 'x')}});
    resetter.join();
    ::close(fd);
    EXPECT_EQ(r.kind, CallOutcome::Failed) << size;
    EXPECT_EQ(failure_of(r), "Quorins closed before answering.") << size;
  }
}

}  // namespace
