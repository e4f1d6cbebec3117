/*
 * Checks how the dispatcher answers calls: the exact failure texts for unknown commands and unfit
 * arguments, and that work handed to a thread pool is answered. The fixture registers small
 * handlers that do little more than read their arguments, so a failure comes from the name lookup
 * or an argument getter. One test compares a table of calls with their texts, and the other counts
 * replies arriving from pool threads.
 */
#include <gtest/gtest.h>

#include "support/fake_app.h"

using namespace q;
using q::test::fail_text;

namespace {

struct DispatchTest : ::testing::Test {
  test::Invoker inv;
  void SetUp() override {
    inv.dispatcher.add("set_on_top", shell::Mode::S, [](shell::Call& c) -> shell::Reply { return c.flag("on"); });
    // Missing and null both read as no value, so the call succeeds with false, where set_on_top
    // fails on either.
    inv.dispatcher.add("memory_all", shell::Mode::S, [](shell::Call& c) -> shell::Reply {
      return nlohmann::json(c.opt_flag("withVecs").value_or(false));
    });
    // at is read before len, so a call with a bad at and no len reports at.
    inv.dispatcher.add("safe_read", shell::Mode::A, [](shell::Call& c) -> shell::Reply {
      auto at = c.u64("at");
      auto len = c.u64("len");
      return nlohmann::json{at, len};
    });
    // Reads no argument, which is why a bytes payload does it no harm.
    inv.dispatcher.add("screen_busy", shell::Mode::S, [](shell::Call&) -> shell::Reply { return false; });
    inv.dispatcher.add("local_stt", shell::Mode::A, [](shell::Call& c) -> shell::Reply {
      return nlohmann::json(c.u16("port"));
    });
  }
};

}  // namespace

TEST_F(DispatchTest, ArgumentFailuresTable) {
  using nlohmann::json;
  // The cut falls after 60 characters, not bytes: 59 letters and one four-byte emoji are kept
  // whole, 63 bytes in all, and the second emoji gives way to the ellipsis. A text of exactly 60
  // is repeated in full.
  struct Case {
    std::string name;
    json args;
    bool bytes;
    std::string out;  // failure text, or "" for success
  } cases[] = {
      {"Quit", json::object(), false, "Command Quit not found"},
      {"job", json::object(), false, "Command job not found"},
      // An unknown name is repeated only in part too.
      {std::string(100000, 'n'), json::object(), false, "Command " + std::string(60, 'n') + "\u2026 not found"},
      {"set_on_top", json::object(), false,
       "invalid args `on` for command `set_on_top`: command set_on_top missing required key on"},
      {"set_on_top", json{{"on", nullptr}}, false,
       "invalid args `on` for command `set_on_top`: invalid type: null, expected a boolean"},
      {"set_on_top", json::object(), true,
       "invalid args `on` for command `set_on_top`: command set_on_top expected a value for key on but the "
       "IPC call used a bytes payload"},
      {"set_on_top", json{{"on", true}, {"x", 1}}, false, ""},
      {"memory_all", json{{"withVecs", nullptr}}, false, ""},
      {"safe_read", json{{"at", -1}}, false,
       "invalid args `at` for command `safe_read`: invalid value: integer `-1`, expected u64"},
      {"screen_busy", json::object(), true, ""},
      {"local_stt", json{{"port", 70000}}, false,
       "invalid args `port` for command `local_stt`: invalid value: integer `70000`, expected u16"},
      {"set_on_top", json::array(), false,
       "invalid args `on` for command `set_on_top`: command set_on_top missing required key on"},
      // A wrong-typed text is repeated only in part, cut between characters.
      {"set_on_top", json{{"on", std::string(1 << 20, 'x')}}, false,
       "invalid args `on` for command `set_on_top`: invalid type: string \"" + std::string(60, 'x') +
           "\u2026\", expected a boolean"},
      {"set_on_top", json{{"on", std::string(59, 'x') + "\U0001F600\U0001F600"}}, false,
       "invalid args `on` for command `set_on_top`: invalid type: string \"" + std::string(59, 'x') +
           "\U0001F600\u2026\", expected a boolean"},
      {"set_on_top", json{{"on", std::string(60, 'x')}}, false,
       "invalid args `on` for command `set_on_top`: invalid type: string \"" + std::string(60, 'x') +
           "\", expected a boolean"},
  };
  for (const auto& c : cases) {
    // Bytes rows send a fixed body and no headers, and their args are not used.
    shell::Reply r = c.bytes ? inv.call_bytes(c.name, "abc", {}) : inv.call(c.name, c.args);
    if (c.out.empty())
      EXPECT_FALSE(test::is_fail(r)) << c.name << ": " << fail_text(r);
    else
      EXPECT_EQ(fail_text(r), c.out) << c.name;
  }
}

TEST_F(DispatchTest, ModeARunsOnPoolAndAnswersOnce) {
  shell::WorkerPool pool;
  // Replaces the way mode A work is started, so that the handlers run on the pool's threads.
  inv.dispatcher.set_spawn([&](std::function<void()> f) { pool.post(std::move(f)); });
  std::mutex mu;
  std::condition_variable cv;
  int answers = 0;
  for (int i = 0; i < 50; ++i) {
    shell::Call c;
    c.name = "safe_read";
    c.args = {{"at", i}, {"len", 1}};
    // The returned true says only that the call was taken; the reply comes later through the
    // callback.
    ASSERT_TRUE(inv.dispatcher.handle(std::move(c), [&](shell::Reply) {
      // Replies may arrive on several threads at once, so the count is changed under the lock.
      std::lock_guard lk(mu);
      ++answers;
      cv.notify_all();
    }));
  }
  std::unique_lock lk(mu);
  // Some or all replies may be in before the wait begins. The condition is checked first, so a
  // notification sent earlier is not missed, and ten seconds bound the wait if a reply never
  // comes.
  ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return answers == 50; }));
}
