// Shared pieces of the voice tests: a fake HTTP server (Python's http.server, started per
// test), request records read back from it, and small process helpers.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

extern char** environ;

namespace q::test {

using nlohmann::json;

inline std::string b64decode(const std::string& in) {
  static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int val = 0, bits = -8;
  for (char c : in) {
    const auto pos = chars.find(c);
    if (pos == std::string::npos) break;
    val = (val << 6) + static_cast<int>(pos);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((val >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

inline std::string b64encode(const std::string& in) {
  static const char* chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int val = 0, bits = -6;
  for (unsigned char c : in) {
    val = (val << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out.push_back(chars[(val >> bits) & 0x3F]);
      bits -= 6;
    }
  }
  if (bits > -6) out.push_back(chars[((val << 8) >> (bits + 8)) & 0x3F]);
  while (out.size() % 4) out.push_back('=');
  return out;
}

// One request as the server saw it.
struct SeenRequest {
  json raw;
  std::string method() const { return raw["method"]; }
  std::string path() const { return raw["path"]; }
  std::string body() const { return b64decode(raw["body_b64"]); }
  // Every value of a header (names compared without case).
  std::vector<std::string> header_all(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& h : raw["headers"]) {
      std::string n = h[0];
      if (n.size() != name.size()) continue;
      bool same = true;
      for (size_t i = 0; i < n.size(); ++i) same &= std::tolower(n[i]) == std::tolower(name[i]);
      if (same) out.push_back(h[1]);
    }
    return out;
  }
  std::optional<std::string> header(const std::string& name) const {
    auto all = header_all(name);
    if (all.size() != 1) return std::nullopt;
    return all[0];
  }
};

class FakeServer {
 public:
  // `config` as fake_server.py describes it.
  explicit FakeServer(const json& config) {
    int fds[2], in[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    // The server ends when its input closes, so it never outlives a test that crashed.
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    const std::string script = std::string(QUORINS_SOURCE_DIR) + "/tests/native/voicekey/fake_server.py";
    const std::string arg = config.dump();
    const char* argv[] = {"/usr/bin/python3", script.c_str(), arg.c_str(), nullptr};
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    ::close(in[0]);
    out_ = fds[0];
    in_ = in[1];
    if (pid_ > 0) {
      auto first = read_line(20000);
      if (first) port_ = json::parse(*first).value("port", 0);
    }
  }
  ~FakeServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (in_ >= 0) ::close(in_);
  }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Requests logged so far (each is logged before it is answered, so a finished call's
  // request is here).
  std::vector<SeenRequest> take() {
    std::vector<SeenRequest> out;
    while (auto line = read_line(0)) out.push_back({json::parse(*line)});
    return out;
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
  int out_ = -1;
  int in_ = -1;
  int port_ = 0;
  std::string buf_;
};

// Runs a command line through the shell and answers its standard output.
inline std::string run_output(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  std::string out;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

// Inside the private test session (tools/test.sh), where the keyring is a throw-away one.
inline bool in_test_session() {
  return std::getenv("QUORINS_SESSION_BUS") && std::getenv("DBUS_SESSION_BUS_ADDRESS");
}

// A window label of this process alone, so parallel tests never share a stored key.
inline std::string own_label(const std::string& what) { return "t" + std::to_string(::getpid()) + "-" + what; }

}  // namespace q::test
