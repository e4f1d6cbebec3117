// The presence gate against the real pieces: the session's gnome-keyring, a PAM service of the
// test's own, and the real dialog on the test display, answered with xdotool.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "common/text.h"
#include "platform/presence.h"
#include "platform/secrets.h"
#include "safe/gate.h"
#include "support/gtk_app.h"

using namespace q;
using q::test::DialogDriver;
using q::test::DialogLock;
using q::test::GtkLoopApp;
using q::test::TestPamService;

namespace {

std::string run(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

std::string key_hex(const safe::GateResult& r) {
  if (!r.key) return "<failed: " + r.error + ">";
  return hex_string(std::string_view(reinterpret_cast<const char*>(r.key->data()), r.key->size()));
}

// The key computed independently: the secret the keyring holds, HMAC-SHA256 of the challenge
// under it, then SHA-256 of the label and that signature, all with the openssl tool.
std::string openssl_key(const std::string& name) {
  const std::string credential = safe::gate_credential_name(name);
  const std::string secret = run("secret-tool lookup service Quorins account " + test::shell_quote(credential));
  if (secret.size() != 64) return "<no secret: " + secret + ">";
  char dir[] = "/tmp/quorins-gate-XXXXXX";
  const std::string d = mkdtemp(dir);
  std::ofstream(d + "/challenge", std::ios::binary) << safe::kGateChallengePrefix << name;
  run("openssl dgst -sha256 -mac HMAC -macopt hexkey:" + secret + " -binary " + d + "/challenge > " + d + "/sig");
  std::ofstream(d + "/label", std::ios::binary) << safe::kGateKeyLabel;
  std::string out = run("cat " + d + "/label " + d + "/sig | openssl dgst -sha256 -r");
  run("rm -rf " + d);
  return out.substr(0, out.find(' '));
}

class Gate : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !std::getenv("DISPLAY"))
      GTEST_SKIP() << "needs the test session (tools/test.sh)";
    if (::access("/etc/pam.d", W_OK) != 0) GTEST_SKIP() << "needs a writable /etc/pam.d for a test PAM service";
    prefix_ = "t" + std::to_string(::getpid()) + "-";
  }
  void TearDown() override {
    for (const auto& n : made_) platform::secret_clear(safe::kGateService, safe::gate_credential_name(n));
  }
  std::string name(const std::string& n) {
    made_.push_back(prefix_ + n);
    return made_.back();
  }
  std::string prefix_;
  std::vector<std::string> made_;
  DialogLock lock_;
};

const std::vector<std::string> kConfirm = {"type --delay 5 pw", "key Return"};

}  // namespace

TEST(GateNames, CredentialNamePerOwner) {
  EXPECT_EQ(safe::gate_credential_name("main"), "Quorins safe");
  EXPECT_EQ(safe::gate_credential_name("p2"), "Quorins safe p2");
  EXPECT_EQ(safe::gate_credential_name("jobs"), "Quorins safe jobs");
  EXPECT_EQ(safe::kGateChallengePrefix.size(), 25u);
  EXPECT_EQ(safe::kGateKeyLabel.size(), 18u);
}

TEST_F(Gate, NoCredentialIsGoneWithoutAPrompt) {
  TestPamService pam(true);
  ASSERT_TRUE(pam.ok());
  GtkLoopApp app;
  ASSERT_TRUE(app.ok());
  auto r = safe::hello_unlock(app, name("never"), false);
  EXPECT_FALSE(r.key);
  EXPECT_EQ(r.error, "This computer's lock for the safe is gone.");
  EXPECT_EQ(app.main_calls, 0) << "no dialog may be shown";
}

TEST_F(Gate, CreatedKeyIsTheSameAtEveryOpeningAndMatchesTheKeyring) {
  TestPamService pam(true);
  ASSERT_TRUE(pam.ok());
  GtkLoopApp app;
  ASSERT_TRUE(app.ok());
  const std::string a = name("a"), b = name("b");

  safe::GateResult made;
  {
    DialogDriver person(platform::kPresenceTitle, kConfirm);
    made = safe::hello_unlock(app, a, true);
  }
  ASSERT_TRUE(made.key) << made.error;
  EXPECT_EQ(key_hex(made), openssl_key(a));
  for (int i = 0; i < 2; ++i) {
    DialogDriver person(platform::kPresenceTitle, kConfirm);
    EXPECT_EQ(key_hex(safe::hello_unlock(app, a, false)), key_hex(made));
  }

  // Another name has its own credential and key; making it anew replaces the old one.
  safe::GateResult other;
  {
    DialogDriver person(platform::kPresenceTitle, kConfirm);
    other = safe::hello_unlock(app, b, true);
  }
  ASSERT_TRUE(other.key) << other.error;
  EXPECT_NE(key_hex(other), key_hex(made));
  {
    DialogDriver person(platform::kPresenceTitle, kConfirm);
    auto again = safe::hello_unlock(app, b, true);
    ASSERT_TRUE(again.key) << again.error;
    EXPECT_NE(key_hex(again), key_hex(other));
    EXPECT_EQ(key_hex(again), openssl_key(b));
  }
}

// Closing the dialog, or three wrong passwords, is "Not now."; nothing is made or replaced.
TEST_F(Gate, CancelOrWrongPasswordIsNotNow) {
  GtkLoopApp app;
  ASSERT_TRUE(app.ok());
  const std::string a = name("c");
  {
    TestPamService pam(true);
    ASSERT_TRUE(pam.ok());
    {
      DialogDriver person(platform::kPresenceTitle, std::vector<std::string>{"key Escape"});
      auto r = safe::hello_unlock(app, a, true);
      EXPECT_EQ(r.error, "Not now.");
    }
    EXPECT_FALSE(platform::secret_lookup(safe::kGateService, safe::gate_credential_name(a)).secret);
    DialogDriver person(platform::kPresenceTitle, kConfirm);
    ASSERT_TRUE(safe::hello_unlock(app, a, true).key);
  }
  const std::string before = openssl_key(a);
  {
    TestPamService pam(false);
    ASSERT_TRUE(pam.ok());
    DialogDriver person(platform::kPresenceTitle, std::vector<std::string>{"type --delay 5 wrong", "key Return"});
    auto r = safe::hello_unlock(app, a, false);
    // Only wrong passwords were typed, never Escape: the dialog gave up by itself. (Under load
    // one driver round can land two attempts, so its rounds are not counted here.)
    EXPECT_EQ(r.error, "Not now.");
    EXPECT_GE(person.rounds, 1);
  }
  {
    TestPamService pam(true);
    DialogDriver person(platform::kPresenceTitle, std::vector<std::string>{"key Escape"});
    EXPECT_EQ(safe::hello_unlock(app, a, false).error, "Not now.");
  }
  EXPECT_EQ(openssl_key(a), before);
}
