// A throw-away home for the safe tests: HOME and the XDG folders point into a temp folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "safe/safe.h"
#include "support/fake_app.h"

namespace q::test {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

inline void spit(const std::filesystem::path& p, const std::string& s) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

inline std::string noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

class SafeHome : public ::testing::Test {
 protected:
  std::filesystem::path home;
  Invoker inv;

  std::filesystem::path data() const { return home / ".local" / "share" / "com.tallowmere.quorins"; }
  std::filesystem::path items(const std::string& owner = "main") const { return data() / "safe" / owner / "items"; }
  std::filesystem::path downloads() const { return home / "Downloads"; }

  void SetUp() override {
    // A step re-run in a child process keeps the home of the test that started it.
    if (const char* h = std::getenv("QUORINS_SAFE_TEST_HOME")) {
      home = h;
      keep_home_ = true;
    } else {
      char tmpl[] = "/tmp/quorins-safe-XXXXXX";
      home = mkdtemp(tmpl);
    }
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    std::filesystem::create_directories(home / ".config");
    safe::register_safe_commands(inv.dispatcher);
  }
  void TearDown() override {
    if (keep_home_) return;
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }

 private:
  bool keep_home_ = false;
};

}  // namespace q::test
