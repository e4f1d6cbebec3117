// Shared pieces of the brain tests: the fake model server (tests/fakes/model_server.py) on a
// port of the test's choosing, and the fake Foundry Local tool (tests/fakes/foundry) on PATH.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_app.h"
#include "support/private_net.h"

extern char** environ;

namespace q::test {

namespace fs = std::filesystem;
using nlohmann::json;

inline const std::string kFakes = std::string(QUORINS_SOURCE_DIR) + "/tests/fakes";

class ModelServer {
 public:
  // Starts the fake on `port` (0: any free one) with the given switches.
  explicit ModelServer(int port, std::vector<std::string> switches = {}) {
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    std::vector<std::string> argv = {"/usr/bin/python3", kFakes + "/model_server.py", "--watch-stdin", "--port",
                                     std::to_string(port)};
    argv.insert(argv.end(), switches.begin(), switches.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(in[0]);
    out_ = out[0];
    in_ = in[1];
    if (pid_ > 0)
      if (auto first = read_line(20000)) port_ = json::parse(*first, nullptr, false).value("port", 0);
  }
  ~ModelServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (in_ >= 0) ::close(in_);
  }
  ModelServer(const ModelServer&) = delete;
  ModelServer& operator=(const ModelServer&) = delete;

  int port() const { return port_; }

  // The requests logged so far (each is logged before it is answered).
  std::vector<json> take() {
    std::vector<json> seen;
    while (auto line = read_line(0)) seen.push_back(json::parse(*line));
    return seen;
  }

 private:
  std::optional<std::string> read_line(int wait_ms) {
    for (;;) {
      const auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, wait_ms) <= 0) return std::nullopt;
      char chunk[65536];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int out_ = -1, in_ = -1, port_ = 0;
  std::string buf_;
};

// The fake tool first on PATH, set up through the files of a fresh folder.
class FakeFoundry {
 public:
  FakeFoundry() {
    char tmpl[] = "/tmp/quorins-foundry-XXXXXX";
    dir = ::mkdtemp(tmpl);
    setenv("FAKE_FOUNDRY_DIR", dir.c_str(), 1);
    const char* path = std::getenv("PATH");
    setenv("PATH", (kFakes + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  }
  ~FakeFoundry() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void say(const std::string& text) { std::ofstream(dir / "say", std::ios::trunc) << text; }
  void hang() { std::ofstream(dir / "hang") << ""; }
  std::vector<std::string> runs() const {
    std::vector<std::string> out;
    std::ifstream f(dir / "runs");
    for (std::string line; std::getline(f, line);) out.push_back(line);
    return out;
  }
  long pid_in(const char* file) const {
    long pid = 0;
    std::ifstream(dir / file) >> pid;
    return pid;
  }

  fs::path dir;
};

}  // namespace q::test
