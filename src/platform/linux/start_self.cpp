/*
 * Starts a program that runs on independently of this process: either this executable again with
 * the environment as it is, or a given program with an edited environment. Both ways prepare their
 * arrays first and hand them to one double-fork routine. That routine returns once the exec has
 * succeeded or failed, without waiting for the program itself to end.
 */
#include "platform/start_self.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <filesystem>

#include "common/files.h"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

extern char** environ;

namespace q::platform {

namespace {

struct Spawned {
  bool started = false;
  int err = 0;  // errno of the failed step, 0 when unknown
};

// The program is a grandchild, so it is never left to us to reap. It reports a failed exec
// through this pipe; a clean exec closes it empty.
Spawned spawn_detached(const char* path, char* const argv[], char* const envp[]) {
  // Bounds the fallback loop below; an unlimited or very large limit is capped at 1048576.
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  const int max_fd = open_max > 0 && open_max < (1 << 20) ? static_cast<int>(open_max) : (1 << 20);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {false, errno};
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return {false, e};
  }
  if (middle == 0) {
    // Only async-signal-safe calls from here on: other threads may have held locks at the fork.
    const pid_t app = ::fork();
    // The middle process exits at once, which orphans the grandchild; exit code 1 tells the parent
    // that the second fork failed.
    if (app != 0) ::_exit(app < 0 ? 1 : 0);
    int err = 0;
    // A new session detaches the program from the caller's terminal. Each later step runs only
    // while err is 0, so the first failure is the one reported.
    if (::setsid() < 0) err = errno;
    const int null_fd = err ? -1 : ::open("/dev/null", O_RDWR);
    if (!err && null_fd < 0) err = errno;
    if (!err && (::dup2(null_fd, 0) < 0 || ::dup2(null_fd, 1) < 0 || ::dup2(null_fd, 2) < 0)) err = errno;
    if (!err) {
      // If 0, 1 or 2 was closed in the caller, null_fd may itself be one of them and must stay
      // open.
      if (null_fd > 2) ::close(null_fd);
      // Nothing of the caller is handed on: every other descriptor closes at exec.
      if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        for (int fd = 3; fd < max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(SIGPIPE, &dfl, nullptr);
      // A blocked signal mask survives exec, so it is emptied here.
      sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(path, argv, envp);
      err = errno;
    }
    ssize_t w;
    do w = ::write(report[1], &err, sizeof err);
    while (w < 0 && errno == EINTR);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int child_err = 0;
  ssize_t n;
  // Waits until exec closes the last write end or an error number arrives; the parent's own write
  // end must already be closed, or this would never finish. A missing program yields ENOENT in
  // child_err.
  do n = ::read(report[0], &child_err, sizeof child_err);
  while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n > 0) return {false, child_err};
  // An empty pipe alone does not prove success: it is also empty when the second fork failed,
  // which only the exit status shows.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || n != 0) return {false, 0};
  return {true, 0};
}

bool named(const char* entry, const std::vector<std::string>& names) {
  const char* eq = std::strchr(entry, '=');
  const size_t len = eq ? size_t(eq - entry) : std::strlen(entry);
  for (const auto& n : names) {
    // An entry in names may be a bare name or NAME=value; only the part before '=' counts,
    // ignoring case. "Path=/a" matches "PATH" (both 4 long), "PATHS=/a" does not.
    const size_t nlen = std::min(n.find('='), n.size());
    if (nlen == len && ::strncasecmp(entry, n.c_str(), len) == 0) return true;
  }
  return false;
}

}  // namespace

SelfStart start_self_detached() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {SelfStart::OwnPathUnknown, IoError{ec}.text()};
  const std::string exe_text = exe.string();
  char* argv[] = {const_cast<char*>(exe_text.c_str()), nullptr};
  if (!spawn_detached(exe_text.c_str(), argv, environ).started) return {SelfStart::NotStarted, {}};
  return {};
}

DetachedStart start_detached(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& drop, const std::vector<std::string>& set) {
  // Everything is built before the fork: the child may not allocate.
  std::vector<std::string> arg_text = {program};
  arg_text.insert(arg_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers reach into arg_text, so it must not change from here until the spawn.
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  // Inherited variables that set names again are left out, so each is replaced rather than listed
  // twice.
  for (char** e = environ; e && *e; ++e)
    if (!named(*e, drop) && !named(*e, set)) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), set.begin(), set.end());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const Spawned s = spawn_detached(program.c_str(), argv.data(), envp.data());
  if (s.started) return {true, {}};
  return {false, s.err ? errno_text(s.err) : std::string("it did not start")};
}

}  // namespace q::platform
