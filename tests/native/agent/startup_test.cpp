#include "agent/startup.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "channel_env.h"
#include "links/links.h"

namespace {

using nlohmann::json;
using q::test::ChannelEnv;
namespace fs = std::filesystem;

// Runs `body` in a child process (each start is a process of its own) and answers its result.
template <class F>
int in_child(F body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body() ? 1 : 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Folders {
  fs::path run, empty_home;
  Folders() {
    ChannelEnv::get();
    char a[] = "/tmp/quorins-run-XXXXXX";
    char b[] = "/tmp/quorins-nohome-XXXXXX";
    run = ::mkdtemp(a);
    empty_home = ::mkdtemp(b);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  }
  ~Folders() {
    ::setenv("HOME", ChannelEnv::get().home.c_str(), 1);
    fs::remove_all(run);
    fs::remove_all(empty_home);
  }
};

TEST(Startup, LinkArguments) {
  EXPECT_TRUE(q::agent::is_link_argument("quorins:"));
  EXPECT_TRUE(q::agent::is_link_argument("quorins://meet?c=x"));
  EXPECT_FALSE(q::agent::is_link_argument("Quorins://meet?c=x"));
  EXPECT_FALSE(q::agent::is_link_argument("quorins"));
  EXPECT_FALSE(q::agent::is_link_argument("--startup"));
}

TEST(Startup, SecondStartIsToldApart) {
  Folders f;
  auto& env = ChannelEnv::get();
  env.app().take_events();

  // An app answers "here" (its lock lives in another login's folder): the start ends.
  EXPECT_EQ(in_child([] { return q::agent::another_instance_running(); }), 1);
  const auto ev = env.events(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].event, "opened-again");

  // No app reachable and no lock held: this one is the app and keeps the lock while it lives;
  // a start meanwhile (the first still starting, its channel not open) ends on the lock alone.
  ::setenv("HOME", f.empty_home.c_str(), 1);
  int ready[2], gate[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(gate), 0);
  const pid_t first = ::fork();
  if (first == 0) {
    ::close(gate[1]);
    const char other = q::agent::another_instance_running() ? 1 : 0;
    [[maybe_unused]] auto n = ::write(ready[1], &other, 1);
    char c;
    n = ::read(gate[0], &c, 1);
    ::_exit(0);
  }
  char first_saw_other = -1;
  ASSERT_EQ(::read(ready[0], &first_saw_other, 1), 1);
  EXPECT_EQ(first_saw_other, 0);
  EXPECT_EQ(in_child([] { return q::agent::another_instance_running(); }), 1);
  ::close(gate[1]);
  ::waitpid(first, nullptr, 0);
  // The first is gone: the next start is the app.
  EXPECT_EQ(in_child([] { return q::agent::another_instance_running(); }), 0);
  for (int fd : {ready[0], ready[1], gate[0]}) ::close(fd);
  EXPECT_TRUE(env.app().take_events().empty());
}

TEST(Startup, LinkGoesToTheRunningAppOrWaitsForThePages) {
  Folders f;
  auto& env = ChannelEnv::get();
  env.app().take_events();
  const std::string code = "abcdefghijklmnop";
  const std::string link = "quorins://meet?c=" + code;

  EXPECT_TRUE(q::agent::offer_start_link(link));
  const auto ev = env.events(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].event, "meet");
  EXPECT_EQ(ev[0].payload, code);
  EXPECT_FALSE(q::links::take_pending_meet_code());  // taken by the app: nothing kept here

  ::setenv("HOME", f.empty_home.c_str(), 1);
  EXPECT_FALSE(q::agent::offer_start_link(link));
  EXPECT_EQ(q::links::take_pending_meet_code(), code);
  EXPECT_FALSE(q::links::take_pending_invite_link());
}

}  // namespace
