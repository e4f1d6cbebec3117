// Fake "claude" and "codex" programs on a test PATH and a throw-away home. Each fake records
// its arguments, working folder, environment and standard input in $QT_FAKE_DIR/<name>/, then
// does what the test put there: the shell snippet "script" when present, else it prints "out"
// and "err", copies "last" to its --output-last-message file and exits with "code".
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jobs/jobs.h"
#include "support/fake_app.h"

namespace q::test {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

inline void spit(const fs::path& p, const std::string& s) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

// The fake AI app (tests/fakes/ai_app.sh), shared with the end-to-end tests.
inline const fs::path kFakeApp = fs::path(QUORINS_SOURCE_DIR) / "tests/fakes/ai_app.sh";

class JobEnv : public ::testing::Test {
 protected:
  fs::path home, bin, fake, work;
  Invoker inv;
  std::vector<SentEvent> seen;
  int next_id = 0;

  void SetUp() override {
    char tmpl[] = "/tmp/quorins-jobs-XXXXXX";
    home = mkdtemp(tmpl);
    bin = home / "bin";
    fake = home / "fake";
    work = home / "work";
    for (const auto& d : {bin, fake / "claude", fake / "codex", work, home / ".run", home / ".cache"})
      fs::create_directories(d);
    ::chmod((home / ".run").c_str(), 0700);
    install("claude");
    install("codex");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / ".run").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("CODEX_HOME", (home / "codex").c_str(), 1);
    setenv("PATH", (bin.string() + ":relative/bin:/usr/bin:/bin").c_str(), 1);
    setenv("QT_FAKE_DIR", fake.c_str(), 1);
    // What a job must never pass on, and one thing it must.
    setenv("ANTHROPIC_API_KEY", "sk-secret", 1);
    setenv("OPENAI_API_KEY", "sk-secret", 1);
    setenv("CLAUDECODE", "1", 1);
    setenv("QT_KEEP", "kept", 1);
    jobs::manage_job_states(inv.states);
    jobs::register_job_commands(inv.dispatcher);
  }
  void TearDown() override {
    if (::chdir("/") != 0) ADD_FAILURE() << "chdir";
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  void install(const std::string& name) {
    fs::copy_file(kFakeApp, bin / name, fs::copy_options::overwrite_existing);
    ::chmod((bin / name).c_str(), 0755);
  }
  fs::path rec(const std::string& name) const { return fake / name; }
  void reset(const std::string& name) {
    fs::remove_all(rec(name));
    fs::create_directories(rec(name));
  }

  std::string new_id() { return "job" + std::to_string(++next_id); }

  // job_start with the usual arguments, plus `extra`.
  shell::Reply start(const std::string& id, const std::string& tool, const std::string& prompt,
                     nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json args = {{"id", id}, {"tool", tool}, {"prompt", prompt}, {"write", false}, {"folder", work.string()}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    return inv.call("job_start", args);
  }

  // The "job-done" payload of a job; the guard only stops a test that would hang.
  nlohmann::json wait_done(const std::string& id) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < guard) {
      for (auto& e : inv.app.take_events()) seen.push_back(std::move(e));
      for (const auto& e : seen)
        if (e.event == "job-done" && e.payload.value("id", "") == id) {
          EXPECT_EQ(e.label, "main");
          return e.payload;
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no job-done for " << id;
    return {};
  }

  static void wait_for_file(const fs::path& p) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!fs::exists(p) && std::chrono::steady_clock::now() < guard)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(p)) << p;
  }

  static std::vector<std::string> split0(const std::string& s) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < s.size()) {
      const size_t z = s.find('\0', pos);
      out.push_back(s.substr(pos, z - pos));
      pos = z + 1;
    }
    return out;
  }
};

}  // namespace q::test
