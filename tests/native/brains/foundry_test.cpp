#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "brains/brains.h"
#include "brains_env.h"
#include "platform/process.h"

using namespace q::test;
using q::brains::foundry_port_in;

namespace {

struct Foundry : ::testing::Test {
  Invoker inv;
  void SetUp() override { q::brains::register_brain_commands(inv.dispatcher); }
  json port() {
    auto r = inv.call("foundry_port", json::object());
    EXPECT_FALSE(is_fail(r)) << fail_text(r);
    return is_fail(r) ? json("failed") : value_of(r);
  }
};

// A killed process may take a moment to be gone; the guard only keeps a failure from hanging.
bool ends_soon(long pid) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!q::platform::process_ended(pid)) {
    if (std::chrono::steady_clock::now() > guard) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

TEST(FoundryOutput, ThePortOfTheFirstLoopbackAddress) {
  const std::pair<std::string, std::optional<uint16_t>> cases[] = {
      {"Model management service is running on http://127.0.0.1:5273/openai/status\n", 5273},
      {"see http://localhost:6000/x or http://127.0.0.1:5273/y", 5273},
      {"http://localhost:6000/openai/status", 6000},
      {"http://127.0.0.1:65535", 65535},
      {"http://127.0.0.1:99999/openai/status", std::nullopt},
      {"http://127.0.0.1:65536", std::nullopt},
      {"http://127.0.0.1:000000000000000000005273", 5273},
      {"http://127.0.0.1:/openai/status", std::nullopt},
      {"http://127.0.0.2:5273 https://127.0.0.1:5273", std::nullopt},
      {"Service is not running", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(foundry_port_in(text), want) << text;
}

// The tool's port opens local_ai to it; the tool runs at most once a minute.
TEST_F(Foundry, TheToolsPortIsAllowedUntilTheNextCheck) {
  RUN_IN_PRIVATE_NET();
  FakeFoundry tool;
  tool.say("Model management service is running on http://127.0.0.1:5273/openai/status\n");
  ModelServer server(5273, {"--style", "foundry"});
  ASSERT_EQ(server.port(), 5273);

  EXPECT_EQ(fail_text(inv.call("local_ai", {{"port", 5273}, {"path", "/openai/models"}, {"body", nullptr}})),
            "not allowed");
  EXPECT_EQ(port(), 5273);
  EXPECT_EQ(tool.runs(), std::vector<std::string>{"service status"});
  auto r = inv.call("local_ai", {{"port", 5273}, {"path", "/openai/models"}, {"body", nullptr}});
  ASSERT_FALSE(is_fail(r)) << fail_text(r);
  EXPECT_EQ(json::parse(value_of(r).get<std::string>()), json::array({"qwen3:4b", "nomic-embed-text"}));

  // Within the minute the kept port is answered without running the tool.
  tool.say("http://127.0.0.1:99999/openai/status\n");
  EXPECT_EQ(port(), 5273);
  EXPECT_EQ(tool.runs().size(), 1u);

  // A minute on: the tool runs again; a port too large for 16 bits is no port and closes 5273.
  EXPECT_EQ(q::brains::foundry_port_at(std::chrono::steady_clock::now() + std::chrono::seconds(61)), nullptr);
  EXPECT_EQ(tool.runs().size(), 2u);
  EXPECT_EQ(fail_text(inv.call("local_ai", {{"port", 5273}, {"path", "/openai/models"}})), "not allowed");
  EXPECT_EQ(server.take().size(), 1u);
}

TEST_F(Foundry, AToolThatIsMissingGivesNull) {
  RUN_IN_PRIVATE_NET();
  setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(port(), nullptr);
}

// A tool that never ends is ended with what it started, and counts as no port.
TEST_F(Foundry, AToolThatNeverEndsGivesNull) {
  RUN_IN_PRIVATE_NET();
  FakeFoundry tool;
  tool.say("http://127.0.0.1:5273/openai/status\n");
  tool.hang();
  EXPECT_EQ(port(), nullptr);
  EXPECT_EQ(q::brains::last_foundry_port(), 0);
  const long tool_pid = tool.pid_in("tool.pid"), helper_pid = tool.pid_in("helper.pid");
  ASSERT_GT(tool_pid, 0);
  ASSERT_GT(helper_pid, 0);
  EXPECT_TRUE(ends_soon(tool_pid));
  EXPECT_TRUE(ends_soon(helper_pid));
}
