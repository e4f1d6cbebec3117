// Test support for the backup: a throw-away home, a test phone in Python, a private network.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_app.h"
#include "support/private_net.h"

extern char** environ;

namespace q::test {

namespace fs = std::filesystem;
using nlohmann::json;

inline std::string slurp_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
inline void write_file(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

// Runs a program and answers its standard output (or "" when it failed).
inline std::string run_output(const std::vector<std::string>& argv) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while (rc == 0 && (n = ::read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  if (rc == 0) ::waitpid(pid, &status, 0);
  return rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

// The digest `sha256sum` gives for a file.
inline std::string sha256sum(const fs::path& p) {
  std::string out = run_output({"sha256sum", "--", p.string()});
  return out.substr(0, out.find(' '));
}

// HOME and the XDG folders in a fresh temp folder per test. The data folder (where the Trash
// is) stays one per process, since the desktop library reads it once.
class BackupHome : public ::testing::Test {
 protected:
  fs::path home;
  fs::path pictures() const { return home / "Pictures" / "Quorins"; }
  fs::path app_dir() const { return home / ".config" / "com.tallowmere.quorins"; }
  static fs::path trash_files() { return fs::path(std::getenv("XDG_DATA_HOME")) / "Trash" / "files"; }

  void SetUp() override {
    char tmpl[] = "/tmp/quorins-backup-XXXXXX";
    home = mkdtemp(tmpl);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    fs::create_directories(home / ".config");
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(home, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(home, ec);
  }
};

class ProcessData : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/quorins-backup-data-XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    // No file manager is asked over the session bus in tests.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorins-test-bus", 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

 private:
  fs::path dir_;
};

// The phone's address inside the private network (never a real network), set up on the
// loopback device by RUN_IN_PRIVATE_NET_WITH(kPhoneHost).
inline constexpr const char* kPhoneHost = "10.77.0.1";

// The Python test phone, started with a script; its report comes when it ends.
class TestPhone {
 public:
  explicit TestPhone(const json& script_steps, const std::string& key_hex, const fs::path& scratch) {
    const fs::path script = scratch / ("phone-" + std::to_string(counter()++) + ".json");
    write_file(script, json{{"host", kPhoneHost}, {"key", key_hex}, {"steps", script_steps}}.dump());
    int pipefd[2];
    if (::pipe(pipefd) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    const std::string py = "/usr/bin/python3";
    const std::string phone = std::string(QUORINS_SOURCE_DIR) + "/tests/native/backup/phone.py";
    std::string s = script.string();
    char* args[] = {const_cast<char*>(py.c_str()), const_cast<char*>(phone.c_str()), s.data(), nullptr};
    if (posix_spawn(&pid_, py.c_str(), &fa, nullptr, args, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipefd[1]);
    out_ = ::fdopen(pipefd[0], "r");
    char line[256];
    if (out_ && std::fgets(line, sizeof line, out_) && std::strncmp(line, "PORT ", 5) == 0) port = std::atoi(line + 5);
  }
  ~TestPhone() {
    if (!finished_) report();
  }

  // Waits for the phone to end and answers its report.
  json report() {
    finished_ = true;
    std::string text;
    char buf[65536];
    while (out_ && std::fgets(buf, sizeof buf, out_)) text += buf;
    if (out_) std::fclose(out_);
    out_ = nullptr;
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    return json::parse(text, nullptr, false);
  }

  int port = 0;

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  bool finished_ = false;
};

// Waits for the pull's end event ("done" or "failed") to `label`; the other events seen on the
// way are kept in `seen`. Fails the test after a generous guard instead of hanging.
inline json wait_pull_end(FakeApp& app, std::vector<SentEvent>& seen, const std::string& label = "main") {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (std::chrono::steady_clock::now() < guard) {
    for (auto& e : app.take_events()) {
      seen.push_back(e);
      if (e.label == label && e.event == "backup" && (e.payload["op"] == "done" || e.payload["op"] == "failed"))
        return e.payload;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the pull never ended";
  return nullptr;
}

}  // namespace q::test
