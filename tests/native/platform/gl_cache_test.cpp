// Whether the GL library's shader cache is turned off at start: only when the disk of the folder
// it would write to is nearly full, and never over a setting of the person's own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_shell.h"

namespace {
namespace fs = std::filesystem;

constexpr uint64_t kMiB = uint64_t{1} << 20;
const char* const kVars[] = {"MESA_SHADER_CACHE_DISABLE", "MESA_SHADER_CACHE_DIR", "XDG_CACHE_HOME", "HOME"};

struct GlCache : ::testing::Test {
  fs::path root;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;

  void SetUp() override {
    root = fs::temp_directory_path() / ("quorins-glcache-" + std::to_string(::getpid()));
    fs::create_directories(root / "cache");
    for (const char* v : kVars) {
      const char* now = std::getenv(v);
      saved.emplace_back(v, now ? std::optional<std::string>(now) : std::nullopt);
      ::unsetenv(v);
    }
  }
  void TearDown() override {
    q::platform::set_free_space_hook(nullptr);
    for (const auto& [name, value] : saved) value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

TEST_F(GlCache, TurnedOffOnlyWhenItsDiskIsNearlyFull) {
  struct Case {
    std::vector<std::pair<const char*, std::string>> env;
    std::optional<uint64_t> free;
    fs::path asked;          // the folder whose disk is looked at; empty: none
    bool off;                // turned off by the call
    const char* disabled;    // MESA_SHADER_CACHE_DISABLE afterwards; null: unset
  };
  const Case cases[] = {
      {{{"XDG_CACHE_HOME", (root / "cache").string()}}, 100 * kMiB, root / "cache", true, "true"},
      {{{"XDG_CACHE_HOME", (root / "cache").string()}}, 1024 * kMiB, root / "cache", false, nullptr},
      // Unreadable: left alone.
      {{{"XDG_CACHE_HOME", (root / "cache").string()}}, std::nullopt, root / "cache", false, nullptr},
      // The cache's own folder wins; one not made yet is looked at through its nearest folder.
      {{{"MESA_SHADER_CACHE_DIR", (root / "cache/gl/shaders").string()}, {"XDG_CACHE_HOME", "/nowhere"}},
       0, root / "cache", true, "true"},
      // No cache home: HOME's .cache, here not made yet.
      {{{"HOME", root.string()}}, 10 * kMiB, root, true, "true"},
      // The person's own setting stays, whatever the disk.
      {{{"MESA_SHADER_CACHE_DISABLE", "false"}, {"XDG_CACHE_HOME", (root / "cache").string()}}, 0, {}, false, "false"},
  };
  for (const auto& c : cases) {
    for (const char* v : kVars) ::unsetenv(v);
    for (const auto& [name, value] : c.env) ::setenv(name, value.c_str(), 1);
    std::vector<fs::path> asked;
    q::platform::set_free_space_hook([&](const fs::path& p) {
      asked.push_back(p);
      return c.free;
    });
    const std::string what = ::testing::PrintToString(c.env);
    const bool off = q::platform::keep_gl_cache_off_a_full_disk();
    const char* now = std::getenv("MESA_SHADER_CACHE_DISABLE");
    EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt,
              c.disabled ? std::optional<std::string>(c.disabled) : std::nullopt) << what;
    EXPECT_EQ(off, c.off) << what;
    EXPECT_EQ(asked, c.asked.empty() ? std::vector<fs::path>{} : std::vector<fs::path>{c.asked}) << what;
  }
}

}  // namespace
