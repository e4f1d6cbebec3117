// A fake server as a child process (tests/fakes/*.py, or a suite's own): it prints a line of JSON
// with the "port" it bound, then a line of JSON for each request it sees, before answering it,
// and ends when its input closes, so it never outlives a test that crashed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace q::test {

inline const std::string kFakes = std::string(QUORINS_SOURCE_DIR) + "/tests/fakes";

// The command line of a Python fake server: `script` (a file of tests/fakes, or a full path) with
// its arguments. The fakes of tests/fakes start and report through tests/fakes/fake_serve.py.
inline std::vector<std::string> python_fake(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> out = {"/usr/bin/python3", script.rfind('/', 0) == 0 ? script : kFakes + "/" + script};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

class ServerProcess {
 public:
  // Starts `argv` (argv[0] a full path) and waits up to 20 s for the port line; port() is 0 when
  // none came.
  explicit ServerProcess(std::vector<std::string> argv) {
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(in, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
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
      if (auto first = read_line(20000)) port_ = nlohmann::json::parse(*first, nullptr, false).value("port", 0);
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (in_ >= 0) ::close(in_);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }

  // The requests logged so far (each is logged before it is answered, so a finished call's
  // request is here).
  std::vector<nlohmann::json> take() {
    std::vector<nlohmann::json> seen;
    while (auto line = read_line(0)) seen.push_back(nlohmann::json::parse(*line));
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
      if (out_ < 0 || ::poll(&p, 1, wait_ms) <= 0) return std::nullopt;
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

}  // namespace q::test
