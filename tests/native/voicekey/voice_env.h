// Shared pieces of the voice tests: a fake HTTP server (Python's http.server, started per
// test), request records read back from it, and small process helpers.
#pragma once

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "support/fake_server.h"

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

// The suite's fake HTTP server (tests/native/voicekey/fake_server.py) doing what `config` says.
class FakeServer {
 public:
  explicit FakeServer(const json& config)
      : proc_(python_fake(std::string(QUORINS_SOURCE_DIR) + "/tests/native/voicekey/fake_server.py", {config.dump()})) {}

  int port() const { return proc_.port(); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port()); }

  // Requests logged so far (each is logged before it is answered, so a finished call's
  // request is here).
  std::vector<SeenRequest> take() {
    std::vector<SeenRequest> out;
    for (auto& raw : proc_.take()) out.push_back({std::move(raw)});
    return out;
  }

 private:
  ServerProcess proc_;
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
