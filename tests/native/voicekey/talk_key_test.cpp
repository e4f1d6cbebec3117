#include <gtest/gtest.h>

#include <thread>

#include "support/fake_app.h"
#include "voice_env.h"
#include "voicekey/voicekey.h"

using namespace q::test;
using namespace q::voicekey;

int grab_child();  // grab_child.cpp

namespace {

[[maybe_unused]] const bool child_ran = [] {
  if (std::getenv("QUORINS_GRAB_CHILD")) std::_Exit(grab_child());
  return false;
}();

class Grabber {
 public:
  Grabber() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = 0;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> env_s = {"QUORINS_GRAB_CHILD=1"};
    for (char** e = environ; *e; ++e) env_s.push_back(*e);
    std::vector<char*> env;
    for (auto& s : env_s) env.push_back(s.data());
    env.push_back(nullptr);
    char* argv[] = {self, nullptr};
    if (posix_spawn(&pid_, self, &fa, nullptr, argv, env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    pollfd p{out[0], POLLIN, 0};
    char buf[64] = {0};
    if (::poll(&p, 1, 20000) > 0) {
      const ssize_t got = ::read(out[0], buf, sizeof buf - 1);
      if (got > 0) said_ = std::string(buf, static_cast<size_t>(got));
    }
    ::close(out[0]);
  }
  ~Grabber() { stop(); }
  bool ready() const { return said_.rfind("ready", 0) == 0; }
  void stop() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  std::string said_;
};

// Waits (up to a generous bound) until `n` events were sent, then answers them.
std::vector<SentEvent> wait_events(FakeApp& app, size_t n) {
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard lk(app.mu);
      if (app.events.size() >= n) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lk(app.mu);
  return app.events;
}

void xdotool(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }

}  // namespace

// On the X display of the test session: one press and one release per hold, nothing while
// off, and the message when another program holds the key.
TEST(TalkKey, HoldReleaseAndAKeyTakenByAnotherProgram) {
  if (!std::getenv("DISPLAY") || std::system("command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs an X display and xdotool (tools/test.sh)";
  Invoker inv;
  register_voice_commands(inv.dispatcher);
  manage_voice_states(inv.states, inv.app);

  // Turning it on twice is fine.
  ASSERT_EQ(value_of(inv.call("set_talk_key", {{"on", true}})), nullptr);
  ASSERT_EQ(value_of(inv.call("set_talk_key", {{"on", true}})), nullptr);

  // Held past the auto-repeat delay: still one press, then one release.
  xdotool("keydown ctrl+shift+space");
  ASSERT_EQ(wait_events(inv.app, 1).size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  xdotool("keyup space");
  xdotool("keyup ctrl+shift");
  auto events = wait_events(inv.app, 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].label, "main");
  EXPECT_EQ(events[0].event, "talk-key");
  EXPECT_EQ(events[0].payload, true);
  EXPECT_EQ(events[1].label, "main");
  EXPECT_EQ(events[1].event, "talk-key");
  EXPECT_EQ(events[1].payload, false);
  inv.app.take_events();

  // Also with CapsLock or NumLock on.
  for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
    SCOPED_TRACE(lock);
    xdotool(std::string("key ") + lock);
    xdotool("key ctrl+shift+space");
    events = wait_events(inv.app, 2);
    xdotool(std::string("key ") + lock);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload, true);
    EXPECT_EQ(events[1].payload, false);
    inv.app.take_events();
  }

  // Off twice is fine; a press while off is not reported (the press after turning it on again
  // is the first thing seen).
  ASSERT_EQ(value_of(inv.call("set_talk_key", {{"on", false}})), nullptr);
  ASSERT_EQ(value_of(inv.call("set_talk_key", {{"on", false}})), nullptr);
  xdotool("key ctrl+shift+space");
  ASSERT_EQ(value_of(inv.call("set_talk_key", {{"on", true}})), nullptr);
  xdotool("key ctrl+shift+space");
  events = wait_events(inv.app, 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, true);
  EXPECT_EQ(events[1].payload, false);
  ASSERT_EQ(value_of(inv.call("set_talk_key", {{"on", false}})), nullptr);

  // Another program holds the combination: the message, until it lets go.
  {
    Grabber other;
    ASSERT_TRUE(other.ready());
    EXPECT_EQ(fail_text(inv.call("set_talk_key", {{"on", true}})), "Another app is using Ctrl+Shift+Space.");
    EXPECT_EQ(value_of(inv.call("set_talk_key", {{"on", false}})), nullptr);
    other.stop();
  }
  EXPECT_EQ(value_of(inv.call("set_talk_key", {{"on", true}})), nullptr);
  // While we hold it, the other program cannot take it.
  {
    Grabber other;
    EXPECT_FALSE(other.ready());
  }
  EXPECT_EQ(value_of(inv.call("set_talk_key", {{"on", false}})), nullptr);
}

// Without a display the facility still starts; turning the key on gives the message.
TEST(TalkKey, NoDisplayMeansTheMessage) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  setenv("DISPLAY", ":65000", 1);
  Invoker inv;
  register_voice_commands(inv.dispatcher);
  manage_voice_states(inv.states, inv.app);
  EXPECT_EQ(fail_text(inv.call("set_talk_key", {{"on", true}})), "Another app is using Ctrl+Shift+Space.");
  EXPECT_EQ(value_of(inv.call("set_talk_key", {{"on", false}})), nullptr);
  if (display) setenv("DISPLAY", saved.c_str(), 1);
  else unsetenv("DISPLAY");
}
