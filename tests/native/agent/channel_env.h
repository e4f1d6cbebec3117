// The agent channel of this test process (one per process, as in the app) and a plain TCP
// client that speaks to it the way another program would.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "agent/agent.h"
#include "support/fake_app.h"

namespace q::test {

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

struct ChannelEnv {
  std::filesystem::path home;
  std::filesystem::path file;  // agent.json
  Invoker* inv = nullptr;
  uint16_t port = 0;
  std::string key;
  mode_t stale_mode = 0;

  // Started once per process; the folder and an older agent.json are left wide open first, as a
  // previous version may have left them.
  static ChannelEnv& get() {
    static ChannelEnv* env = [] {
      auto* e = new ChannelEnv;
      char tmpl[] = "/tmp/quorins-agent-XXXXXX";
      e->home = ::mkdtemp(tmpl);
      ::setenv("HOME", e->home.c_str(), 1);
      e->file = e->home / ".quorins" / "agent.json";
      std::filesystem::create_directories(e->file.parent_path());
      ::chmod(e->file.parent_path().c_str(), 0755);
      std::ofstream(e->file) << R"({"key":"old","port":1})";
      ::chmod(e->file.c_str(), 0644);
      e->inv = new Invoker;  // lives as long as the channel's threads
      agent::create_agent_states(e->inv->states);
      agent::register_agent_commands(e->inv->dispatcher);
      e->inv->call("agent_ready", nlohmann::json::object());
      const auto doc = nlohmann::json::parse(read_text(e->file), nullptr, false);
      if (doc.is_object() && doc.contains("port") && doc.contains("key")) {
        e->port = doc["port"].get<uint16_t>();
        e->key = doc["key"].get<std::string>();
      }
      return e;
    }();
    return *env;
  }

  FakeApp& app() { return inv->app; }

  // Waits (a bounded while) until `n` events were recorded, and takes them.
  std::vector<SentEvent> events(size_t n) {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lk(app().mu);
        if (app().events.size() >= n) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return app().take_events();
  }

  nlohmann::json request(const std::string& cmd, const nlohmann::json& args) const {
    return {{"key", key}, {"cmd", cmd}, {"args", args}};
  }
};

// A plain TCP client of 127.0.0.1:port.
struct Client {
  int fd = -1;
  explicit Client(uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client(Client&& o) noexcept : fd(std::exchange(o.fd, -1)) {}

  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  bool send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  void end_sending() { ::shutdown(fd, SHUT_WR); }
  // Everything the app sends until it closes the connection; nothing when it sent no byte.
  std::optional<std::string> read_all() {
    std::string got;
    char buf[65536];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 60000) != 1) break;  // a safety net only
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    if (got.empty()) return std::nullopt;
    return got;
  }
  // Sends one line and answers the reply parsed (discarded when none or not JSON).
  nlohmann::json ask(const nlohmann::json& req) {
    send(req.dump() + "\n");
    auto r = read_all();
    if (!r) return nlohmann::json::value_t::discarded;
    return nlohmann::json::parse(*r, nullptr, false);
  }
};

}  // namespace q::test
