// A throw-away home for the drop tests: HOME and the XDG folders point into a temp folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace q::test {

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Replaces the whole content, but creates no folders: the parent has to exist.
inline void spit(const std::filesystem::path& p, const std::string& s) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

class TempHome : public ::testing::Test {
 protected:
  std::filesystem::path home;
  std::filesystem::path pictures() const { return home / "Pictures" / "Quorins"; }
  std::filesystem::path drops() const { return home / "Documents" / "Quorins Drop"; }

  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/quorins-drop-XXXXXX";
    home = mkdtemp(tmpl);
    // The environment belongs to the whole process and stays changed after the test; the next
    // SetUp overwrites it.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    unsetenv("CODEX_HOME");
    std::filesystem::create_directories(home / ".config");
  }
  void TearDown() override {
    // With an error code a failed removal does not throw out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
};

}  // namespace q::test
