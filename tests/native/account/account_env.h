// The account tests' world: the fake browser opener (tests/fakes/browser/xdg-open) first on PATH
// with a folder of its own, and a private cache folder for the update's downloads.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_site.h"

namespace q::test {

namespace fs = std::filesystem;

// Waits (up to a minute) for a file another process writes; whether it came.
inline bool wait_for_file(const fs::path& p) {
  std::error_code ec;
  for (int i = 0; i < 3000 && !fs::exists(p, ec); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return fs::exists(p, ec);
}

inline std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream f(p);
  for (std::string line; std::getline(f, line);) out.push_back(line);
  return out;
}

class AccountWorld {
 public:
  AccountWorld() {
    char tmpl[] = "/tmp/quorins-account-XXXXXX";
    root = ::mkdtemp(tmpl);
    fs::create_directories(opener());
    setenv("FAKE_OPENER_DIR", opener().c_str(), 1);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "/usr/bin:/bin";
    setenv("PATH", (kFakes + "/browser:" + old_path_).c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  }
  ~AccountWorld() {
    setenv("PATH", old_path_.c_str(), 1);
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  fs::path opener() const { return root / "opener"; }
  // What the fake browser sends once it is opened.
  void play(const std::vector<std::string>& requests) {
    std::ofstream f(opener() / "play");
    for (const auto& r : requests) f << r << "\n";
  }
  // The update's download folder.
  fs::path scratch() const { return root / "cache" / "com.tallowmere.quorins" / "tmp"; }
  std::vector<std::string> scratch_names() const {
    std::vector<std::string> out;
    std::error_code ec;
    if (fs::is_directory(scratch(), ec))
      for (const auto& e : fs::directory_iterator(scratch())) out.push_back(e.path().filename().string());
    return out;
  }

  fs::path root;

 private:
  std::string old_path_;
};

}  // namespace q::test
