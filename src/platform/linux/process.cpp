// posix_spawn with close-on-exec pipes, so a second child started meanwhile never holds the
// ends of the first one's pipes; each child leads its own process group.
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "common/files.h"

extern char** environ;

namespace q::platform {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct ProcInfo {
  long ppid = 0;
  long pgrp = 0;
  char state = 0;
  std::string name;
};

// One process's line of /proc/<pid>/stat.
std::optional<ProcInfo> read_process(const std::string& pid) {
  std::ifstream f("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(f, line)) return std::nullopt;
  // The command name may hold spaces and brackets; the fields after it start at the last ')'.
  const size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= line.size())
    return std::nullopt;
  ProcInfo info;
  info.name = line.substr(open + 1, close - open - 1);
  if (std::sscanf(line.c_str() + close + 2, "%c %ld %ld", &info.state, &info.ppid, &info.pgrp) != 3)
    return std::nullopt;
  return info;
}

// Every process's parent, group, state and name.
std::map<long, ProcInfo> read_processes() {
  std::map<long, ProcInfo> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    if (auto info = read_process(e->d_name)) out[pid] = std::move(*info);
  }
  ::closedir(d);
  return out;
}

}  // namespace

std::optional<std::filesystem::path> program_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // Relative folders would depend on where the app happens to run.
    if (!dir.empty() && dir[0] == '/') {
      const std::filesystem::path candidate = std::filesystem::path(dir) / name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::vector<std::string> environment_without(const std::vector<std::string_view>& drop) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const size_t eq = entry.find('=');
    const std::string_view name = entry.substr(0, eq);
    bool dropped = false;
    for (auto d : drop) dropped = dropped || d == name;
    if (!dropped) out.emplace_back(entry);
  }
  return out;
}

PipeEnd::~PipeEnd() { close_fd(fd_); }

PipeEnd& PipeEnd::operator=(PipeEnd&& o) noexcept {
  if (this != &o) {
    close_fd(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

void PipeEnd::close() { close_fd(fd_); }

long PipeEnd::read(char* buf, size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd_, buf, n);
    if (got < 0 && errno == EINTR) continue;
    return static_cast<long>(got);
  }
}

bool PipeEnd::write_all(std::string_view bytes) {
  // A reader that went away raises SIGPIPE on this thread; keep it blocked here and take any
  // pending one, so the app never ends over it whatever the process-wide setting is.
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  bool ok = true;
  bool broke = false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      broke = errno == EPIPE;
      ok = false;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (broke) {
    const timespec zero{0, 0};
    while (::sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

std::pair<std::optional<Child>, std::string> Child::start(const ChildLaunch& opts) {
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in, out, err}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  if (opts.pipes && (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)) {
    const std::string text = errno_text(errno);
    close_all();
    return {std::nullopt, text};
  }

  // With input, output or error closed in this process a pipe may land on 0-2, where the
  // moves below would overwrite it; lift such ends above 2 first.
  for (int* p : {in, out, err}) {
    for (int i = 0; i < 2 && opts.pipes; ++i) {
      if (p[i] >= 0 && p[i] < 3) {
        const int moved = ::fcntl(p[i], F_DUPFD_CLOEXEC, 3);
        if (moved < 0) {
          const std::string text = errno_text(errno);
          close_all();
          return {std::nullopt, text};
        }
        ::close(p[i]);
        p[i] = moved;
      }
    }
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (opts.pipes) {
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  }
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (!opts.folder.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.folder.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);  // whatever this process ignores, the child starts with the defaults
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argv_text;
  argv_text.push_back(opts.program.string());
  argv_text.insert(argv_text.end(), opts.args.begin(), opts.args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = opts.env;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    close_all();
    return {std::nullopt, errno_text(rc)};
  }
  Child c;
  c.pid_ = pid;
  if (opts.pipes) {
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    c.input = PipeEnd(in[1]);
    c.output = PipeEnd(out[0]);
    c.error = PipeEnd(err[0]);
  }
  return {std::optional<Child>(std::move(c)), std::string()};
}

Child::Child(Child&& o) noexcept
    : input(std::move(o.input)),
      output(std::move(o.output)),
      error(std::move(o.error)),
      pid_(std::exchange(o.pid_, -1)),
      reaped_(o.reaped_) {}

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    // Never leave a zombie behind: reap it whenever it ends.
    const pid_t pid = pid_;
    std::thread([pid] {
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
}

ChildState Child::poll(int* code) {
  if (reaped_) return ChildState::Failed;
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return ChildState::Running;
  if (r < 0) return ChildState::Failed;
  reaped_ = true;
  if (WIFEXITED(st)) {
    *code = WEXITSTATUS(st);
  } else {
    *code = 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  }
  return ChildState::Ended;
}

void Child::kill_tree() {
  if (pid_ <= 0 || reaped_) return;  // once reaped, the number may belong to someone else
  const long self = ::getpid();
  // Freeze first, so nothing in the tree can start more while it is being found: the child,
  // its group, and every descendant by parent links (which also finds what left the group).
  std::set<long> tree;
  for (int round = 0; round < 100; ++round) {
    const auto procs = read_processes();
    bool added = false;
    bool grew = true;
    while (grew) {
      grew = false;
      for (const auto& [pid, info] : procs) {
        if (pid == self || pid <= 1 || tree.count(pid)) continue;
        if (pid == pid_ || info.pgrp == pid_ || tree.count(info.ppid) || info.ppid == pid_) {
          tree.insert(pid);
          ::kill(static_cast<pid_t>(pid), SIGSTOP);
          added = grew = true;
        }
      }
    }
    if (!added) break;
  }
  ::kill(-pid_, SIGKILL);
  for (long pid : tree) ::kill(static_cast<pid_t>(pid), SIGKILL);
  ::kill(pid_, SIGKILL);
  if (!reaped_) {
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
}

std::vector<RunningProcess> running_processes() {
  std::vector<RunningProcess> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/comm");
    std::string name;
    if (!std::getline(f, name)) continue;  // gone meanwhile
    out.push_back({std::move(name), pid});
  }
  ::closedir(d);
  return out;
}

std::vector<long> own_children_named(std::string_view prefix) {
  std::vector<long> out;
  const long me = ::getpid();
  for (const auto& [pid, info] : read_processes())
    if (info.ppid == me && info.state != 'Z' && std::string_view(info.name).substr(0, prefix.size()) == prefix)
      out.push_back(pid);
  return out;
}

bool process_ended(long pid) {
  const auto info = read_process(std::to_string(pid));
  return !info || info->state == 'Z' || info->state == 'X';
}

}  // namespace q::platform
