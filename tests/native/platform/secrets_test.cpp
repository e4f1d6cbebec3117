/*
 * Stores, replaces, reads and clears a secret in the session's keyring, then checks the answers
 * when no bus can be reached. The two tests together hold one rule: a secret that does not exist
 * is a successful lookup with no value, while an unreachable store is a failure with an error
 * text.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/secrets.h"

using namespace q::platform;

namespace {

// The exit code is dropped, so a failing command shows only through its output.
std::string run(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 256> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

}  // namespace

// Against the real Secret Service of the test session (gnome-keyring), read back with secret-tool.
TEST(Secrets, StoreLookupClearThroughTheRealKeyring) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  // The process id keeps test runs going on at the same time from sharing an entry.
  const std::string account = "test-" + std::to_string(::getpid());
  ASSERT_TRUE(secret_store("QuorinsTest", account, "Quorins test", "{\"p\":\"x\",\"k\":\"s3 cr\\u00e9t\"}").ok);
  auto got = secret_lookup("QuorinsTest", account);
  ASSERT_TRUE(got.ok) << got.error;
  ASSERT_TRUE(got.secret);
  EXPECT_EQ(*got.secret, "{\"p\":\"x\",\"k\":\"s3 cr\\u00e9t\"}");
  EXPECT_EQ(run("secret-tool lookup service QuorinsTest account " + account),
            "{\"p\":\"x\",\"k\":\"s3 cr\\u00e9t\"}");
  ASSERT_TRUE(secret_store("QuorinsTest", account, "Quorins test", "second").ok);
  EXPECT_EQ(*secret_lookup("QuorinsTest", account).secret, "second");
  EXPECT_TRUE(secret_clear("QuorinsTest", account).ok);
  got = secret_lookup("QuorinsTest", account);
  EXPECT_TRUE(got.ok);
  EXPECT_FALSE(got.secret);
  // Clearing an entry that is already gone still succeeds.
  EXPECT_TRUE(secret_clear("QuorinsTest", account).ok);
}

// Runs in a fresh process (GLib's bus threads do not survive fork) with no bus to reach.
TEST(Secrets, NoStoreReachableIsAnErrorNotEmpty) {
  // The child takes this branch and returns, so it does not start another child.
  if (std::getenv("QUORINS_SECRETS_CHILD")) {
    auto got = secret_lookup("QuorinsTest", "x");
    auto st = secret_store("QuorinsTest", "x", "l", "v");
    EXPECT_FALSE(got.ok);
    EXPECT_FALSE(got.error.empty());
    EXPECT_FALSE(st.ok);
    return;
  }
  char self[4096];
  // readlink writes no terminating zero, so one byte is kept back for it.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  // The variables apply to this command alone, and its exit code is 0 only if the child's checks
  // pass.
  const std::string cmd = std::string("QUORINS_SECRETS_CHILD=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus ") +
                          self + " --gtest_filter=Secrets.NoStoreReachableIsAnErrorNotEmpty >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}
