// A private X server (Xvfb) for one test, so what the test changes on its display disturbs no
// other test. No reset when the last client leaves: that would drop monitors made between two
// tool runs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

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

}  // namespace q::test
