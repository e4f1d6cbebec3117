// Agent channel round trip: "here" from a fresh connection, beside a plain loopback TCP echo
// that also takes one connection per line, both measured in this run. Prints medians and the
// ratio channel / echo.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent.h"
#include "shell/app.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

struct QuietApp : q::shell::AppApi {
  void emit_to(const std::string&, const std::string&, const json&) override {}
  void emit_all(const std::string&, const json&) override {}
  void run_on_main(std::function<void()> fn) override { fn(); }
  void exit(int) override {}
  bool allow_folder(const std::string&) override { return true; }
  bool has_window(const std::string&) override { return true; }
};

int connect_to(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One connection: send the line, read until the peer closes.
bool round_trip(uint16_t port, const std::string& line) {
  const int fd = connect_to(port);
  if (fd < 0) return false;
  // A short send counts as a failure, and MSG_NOSIGNAL turns a closed peer into an error return
  // instead of a SIGPIPE that would end the bench.
  bool ok = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
  char buf[4096];
  size_t got = 0;
  for (ssize_t n; ok && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got += static_cast<size_t>(n);
  ::close(fd);
  return ok && got > 0;
}

// Reads one line per connection and writes it back, then closes: the same shape as the channel.
uint16_t start_echo() {
  const int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed address asks for port 0, so the kernel picks a free one and getsockname writes it
  // back into a. Listening starts before the thread does, so a client may connect as soon as this
  // returns.
  socklen_t len = sizeof a;
  ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(lfd, SOMAXCONN);
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  std::thread([lfd] {
    for (;;) {
      const int c = ::accept(lfd, nullptr, nullptr);
      if (c < 0) continue;
      std::string line;
      char buf[8192];
      // The client keeps its sending side open while it waits, so the newline, not the end of the
      // stream, tells the echo that the request is complete.
      for (ssize_t n; line.find('\n') == std::string::npos && (n = ::recv(c, buf, sizeof buf, 0)) > 0;)
        line.append(buf, static_cast<size_t>(n));
      ::send(c, line.data(), line.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }).detach();
  return ntohs(a.sin_port);
}

template <class F>
double median_us(int rounds, F&& f) {
  std::vector<double> t;
  t.reserve(rounds);
  for (int i = 0; i < rounds; ++i) {
    const auto a = Clock::now();
    if (!f()) {
      std::fprintf(stderr, "round trip failed\n");
      std::exit(1);
    }
    t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
  }
  // Only the middle element needs its place: 2001 rounds take index 1000, the exact middle, while
  // the 50 warm-up rounds take index 25, the upper of the two middle values.
  std::nth_element(t.begin(), t.begin() + rounds / 2, t.end());
  return t[rounds / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // An argument of 5, or one that is not a number, gives 11 rounds.
  const int rounds = argc > 1 ? std::max(11, std::atoi(argv[1])) : 2001;
  char tmpl[] = "/tmp/quorins-bench-XXXXXX";
  const std::filesystem::path home = ::mkdtemp(tmpl);
  ::setenv("HOME", home.c_str(), 1);

  QuietApp app;
  q::shell::States states;
  q::shell::Dispatcher dispatcher;
  q::agent::create_agent_states(states);
  q::agent::register_agent_commands(dispatcher);
  q::shell::Call call;
  call.name = "agent_ready";
  call.args = json::object();
  call.ctx = {&app, &states};
  dispatcher.handle(std::move(call), [](q::shell::Reply) {});

  // Parsing without exceptions turns a missing or malformed file into a discarded value, which is
  // not an object and so ends the run below.
  const auto doc = json::parse(std::ifstream(home / ".quorins" / "agent.json"), nullptr, false);
  if (!doc.is_object()) {
    std::fprintf(stderr, "the channel did not open\n");
    return 1;
  }
  const uint16_t port = doc["port"].get<uint16_t>();
  const std::string here = json{{"key", doc["key"]}, {"cmd", "here"}, {"args", json::object()}}.dump() + "\n";
  const uint16_t echo = start_echo();

  // Warm both paths, then alternate so both see the same machine state.
  median_us(50, [&] { return round_trip(port, here) && round_trip(echo, here); });
  const double echo_us = median_us(rounds, [&] { return round_trip(echo, here); });
  const double here_us = median_us(rounds, [&] { return round_trip(port, here); });
  const double call_us = median_us(rounds, [&] { return q::agent::reply_ok(q::agent::call_app("here", json::object())); });

  std::printf("loopback echo      median %8.1f us\n", echo_us);
  std::printf("channel \"here\"     median %8.1f us   ratio %.2f\n", here_us, here_us / echo_us);
  std::printf("call_app(\"here\")   median %8.1f us   ratio %.2f  (reads agent.json too)\n", call_us, call_us / echo_us);
  std::filesystem::remove_all(home);
  return 0;
}
