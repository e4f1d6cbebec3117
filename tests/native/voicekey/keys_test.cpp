#include <gtest/gtest.h>

#include <cstdlib>

#include "support/fake_app.h"
#include "voice_env.h"
#include "voicekey/voicekey.h"

using namespace q::test;
using q::voicekey::register_voice_commands;

namespace {

struct Keys : ::testing::Test {
  Invoker inv;
  void SetUp() override { register_voice_commands(inv.dispatcher); }
  // Points every provider at the fake server.
  static void aim(const FakeServer& s) {
    for (const char* v : {"QUORINS_OPENAI_BASE", "QUORINS_ELEVENLABS_BASE", "QUORINS_DEEPGRAM_BASE"})
      setenv(v, s.base().c_str(), 1);
  }
  static std::string stored(const std::string& label) {
    return run_output("secret-tool lookup service Quorins account voice-key-" + label);
  }
};

}  // namespace

// Keys that break the rules never reach the provider, and the answer never repeats them.
TEST_F(Keys, RuleBreakersAreRefusedWithoutARequest) {
  FakeServer server(json{{"default", {{"status", 200}, {"body", "{}"}}}});
  ASSERT_GT(server.port(), 0);
  aim(server);
  const std::string good = "sk-abcdefghijklmnop";
  struct Case {
    const char* provider;
    std::string key;
  };
  const Case cases[] = {
      {"OpenAI", good},
      {"openai ", good},
      {"mistral", good},
      {"openai", "abcdefghijklmno"},                 // 15 bytes
      {"openai", std::string(401, 'a')},             // 401 bytes
      {"openai", std::string(399, 'a') + "\xc3\xa9"},  // 401 bytes in 400 characters
      {"openai", "sk-abcdefgh ijklmnop"},
      {"openai", "sk-abcdefgh\tijklmnop"},
      {"openai", "sk-abcdefgh\xc2\xa0ijklmnop"},      // no-break space
      {"openai", "sk-abcdefgh\xe3\x80\x80ijklmnop"},  // ideographic space
      {"openai", "sk-abcdefgh\x01ijklmnop"},
      {"openai", "sk-abcdefgh\x7fijklmnop"},
      {"openai", "sk-abcdefgh\xc2\x9bijklmnop"},      // C1 control
      {"openai", "sk-abcdefgh\r\nX-Other: 1"},
      {"openai", "   \n\t  "},
  };
  const std::string label = own_label("rules");
  for (const auto& c : cases) {
    auto r = inv.call("voice_key_set", {{"provider", c.provider}, {"key", c.key}}, label);
    EXPECT_EQ(fail_text(r), "bad-key") << c.provider << " / " << c.key;
  }
  EXPECT_TRUE(server.take().empty());
}

// With the real keyring of the test session: keys per window, read back with secret-tool; a key
// the provider refuses leaves the earlier one in place; clearing twice is fine.
TEST_F(Keys, StoredPerWindowInTheRealKeyring) {
  if (!in_test_session()) GTEST_SKIP() << "needs the private test session (tools/test.sh)";
  FakeServer server(json{{"routes",
                      {{"/v1/models", {{"status", 200}, {"body", "{\"data\":[]}"}}},
                       {"/v1/voices", {{"status", 200}, {"body", "{}"}}},
                       {"/v1/projects", {{"status", 401}, {"body", "{\"err\":\"bad\"}"}}}}}});
  ASSERT_GT(server.port(), 0);
  aim(server);
  for (const char* l : {"main", "p2"}) ASSERT_EQ(value_of(inv.call("voice_key_clear", json::object(), l)), nullptr);

  // A pasted key with a line break after it is taken, trimmed.
  const std::string k1 = "sk-main-0123456789WXYZ";
  auto r = inv.call("voice_key_set", {{"provider", "openai"}, {"key", "  " + k1 + "\r\n"}}, "main");
  ASSERT_FALSE(is_fail(r)) << fail_text(r);
  EXPECT_EQ(value_of(r), json({{"provider", "openai"}, {"last4", "WXYZ"}}));
  auto seen = server.take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method(), "GET");
  EXPECT_EQ(seen[0].path(), "/v1/models");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + k1);
  EXPECT_EQ(json::parse(stored("main")), json({{"p", "openai"}, {"k", k1}}));

  // 400 bytes is the most; the status counts characters, not bytes.
  const std::string k2 = std::string(390, 'e') + "abcdef\xc3\xa9\xc3\xa9";
  ASSERT_EQ(k2.size(), 400u);
  r = inv.call("voice_key_set", {{"provider", "elevenlabs"}, {"key", k2}}, "p2");
  ASSERT_FALSE(is_fail(r)) << fail_text(r);
  EXPECT_EQ(value_of(r), json({{"provider", "elevenlabs"}, {"last4", "ef\xc3\xa9\xc3\xa9"}}));
  seen = server.take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path(), "/v1/voices");
  EXPECT_EQ(seen[0].header("xi-api-key"), k2);
  EXPECT_TRUE(seen[0].header_all("Authorization").empty());

  // Refused by the provider: not stored, the earlier key stays.
  const std::string k3 = "dg-refused-0123456789";
  r = inv.call("voice_key_set", {{"provider", "deepgram"}, {"key", k3}}, "main");
  EXPECT_EQ(fail_text(r), "key-refused");
  seen = server.take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path(), "/v1/projects");
  EXPECT_EQ(seen[0].header("Authorization"), "Token " + k3);
  EXPECT_EQ(json::parse(stored("main")), json({{"p", "openai"}, {"k", k1}}));
  EXPECT_EQ(value_of(inv.call("voice_key_status", json::object(), "main")),
            json({{"provider", "openai"}, {"last4", "WXYZ"}}));
  EXPECT_EQ(value_of(inv.call("voice_key_status", json::object(), "p2"))["provider"], "elevenlabs");

  // Clearing one window leaves the other; clearing again is no failure.
  EXPECT_EQ(value_of(inv.call("voice_key_clear", json::object(), "main")), nullptr);
  EXPECT_EQ(stored("main"), "");
  EXPECT_EQ(value_of(inv.call("voice_key_status", json::object(), "main")), nullptr);
  EXPECT_EQ(value_of(inv.call("voice_key_clear", json::object(), "main")), nullptr);
  EXPECT_EQ(json::parse(stored("p2"))["k"], k2);
  EXPECT_EQ(value_of(inv.call("voice_key_clear", json::object(), "p2")), nullptr);
  EXPECT_EQ(stored("p2"), "");
}

// An entry that is not the expected record counts as no key, it never fails a command.
TEST_F(Keys, MalformedEntriesAreNoKey) {
  if (!in_test_session()) GTEST_SKIP() << "needs the private test session (tools/test.sh)";
  const std::string label = own_label("odd");
  for (const char* secret : {"not json", "[\"openai\",\"k\"]", "{\"p\":\"openai\"}", "{\"p\":\"openai\",\"k\":5}",
                             "{\"p\":null,\"k\":\"sk-0123456789abcdef\"}"}) {
    const std::string cmd = std::string("printf '%s' '") + secret +
                            "' | secret-tool store --label=odd service Quorins account voice-key-" + label;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(value_of(inv.call("voice_key_status", json::object(), label)), nullptr) << secret;
    EXPECT_EQ(fail_text(inv.call("voice_token", json::object(), label)), "no-key") << secret;
  }
  EXPECT_EQ(value_of(inv.call("voice_key_clear", json::object(), label)), nullptr);
}
