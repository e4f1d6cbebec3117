// A private X server (Xvfb) for one test, so what the test changes on its display disturbs no
// other test, and the X tools run against it. No reset when the last client leaves: that would
// drop monitors made between two tool runs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace q::test {

struct PrivateX {
  pid_t pid = -1;
  std::string display;  // ":N", empty when the server did not start
  PrivateX(int w, int h) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const std::string fd = std::to_string(fds[1]);
    const std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "x24";
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry.c_str(), "-nolisten", "tcp", "-noreset", nullptr};
    if (posix_spawnp(&pid, "Xvfb", &fa, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    std::string num;
    pollfd p{fds[0], POLLIN, 0};
    char ch;
    while (pid > 0 && ::poll(&p, 1, 20000) == 1 && ::read(fds[0], &ch, 1) == 1 && ch != '\n') num.push_back(ch);
    ::close(fds[0]);
    if (!num.empty()) display = ":" + num;
  }
  ~PrivateX() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  PrivateX(const PrivateX&) = delete;
  PrivateX& operator=(const PrivateX&) = delete;
};

// Starts a program (argv[0] found on PATH) with `env` ("NAME=value" entries) set over this
// process's environment, its output thrown away; answers its pid, or -1.
inline pid_t spawn_quiet(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  std::vector<std::string> env_s = env;
  for (char** e = environ; *e; ++e) {
    const bool set_here = std::any_of(env.begin(), env.end(), [&](const std::string& v) {
      const size_t name = v.find('=') + 1;
      return name > 0 && std::strncmp(*e, v.c_str(), name) == 0;
    });
    if (!set_here) env_s.push_back(*e);
  }
  std::vector<char*> envp, a;
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  for (auto& s : args) a.push_back(s.data());
  a.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Runs a tool (xdotool, xrandr, xprop…) against `display` and answers its exit code.
inline int run_tool(const std::vector<std::string>& argv, const std::string& display) {
  const pid_t pid = spawn_quiet(argv, {"DISPLAY=" + display});
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace q::test
