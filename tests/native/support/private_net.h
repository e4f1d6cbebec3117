// Tests that need fixed ports or made-up addresses run in a private network: the test starts
// itself again under `unshare -rn` (its own user and network namespaces), where only a
// loopback device exists and nothing reaches a real network.
#pragma once

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace q::test {

inline constexpr const char* kPrivateNetMarker = "QUORINS_TEST_NETNS";

inline bool in_private_net() { return std::getenv(kPrivateNetMarker) != nullptr; }

// Inside the private network: the loopback device up, and `extra_address` (IPv4) on it as
// well when given.
inline bool set_up_private_net(const char* extra_address = nullptr) {
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strcpy(ifr.ifr_name, "lo");
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  if (extra_address) {
    ifreq addr{};
    std::strcpy(addr.ifr_name, "lo:1");
    auto* sin = reinterpret_cast<sockaddr_in*>(&addr.ifr_addr);
    sin->sin_family = AF_INET;
    ::inet_pton(AF_INET, extra_address, &sin->sin_addr);
    ok = ok && ::ioctl(s, SIOCSIFADDR, &addr) == 0;
  }
  ::close(s);
  return ok;
}

// Runs the current test again in a child under `unshare <flags>` (its own user namespace and
// more), with the environment variable `marker` set; marks the test skipped when this system
// does not allow that.
inline void rerun_under_unshare(const std::string& flags, const char* marker) {
  if (std::system(("unshare " + flags + " true >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "unshare " << flags << " is not permitted here";
  }
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  std::vector<std::string> argv = {"unshare", flags, self, filter};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "GTEST_", 6) != 0) env_text.emplace_back(*e);
  env_text.emplace_back(std::string(marker) + "=1");
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawnp(&pid, "unshare", nullptr, nullptr, args.data(), env.data()), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test failed under unshare " << flags;
}

inline void rerun_in_private_net() { rerun_under_unshare("-rn", kPrivateNetMarker); }

}  // namespace q::test

// Starts the test in a private network (loopback up, plus the optional address): the outer run
// hands over to a child and returns.
#define RUN_IN_PRIVATE_NET_WITH(extra_address)                            \
  if (!::q::test::in_private_net()) {                                     \
    ::q::test::rerun_in_private_net();                                    \
    return;                                                               \
  }                                                                       \
  ASSERT_TRUE(::q::test::set_up_private_net(extra_address)) << "private network setup"

#define RUN_IN_PRIVATE_NET() RUN_IN_PRIVATE_NET_WITH(nullptr)
