/*
 * Checks that one process at a time can hold the instance lock, and where the lock file is placed.
 * Attempts run in forked children, whose exit code carries the result and whose end releases the
 * lock, so the test process never holds it itself. The flock tool confirms the state from outside.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace fs = std::filesystem;
using q::platform::InstanceLock;

namespace {

// Must be created before a child is forked, because the child inherits the variable set here.
struct RuntimeDir {
  fs::path dir;
  RuntimeDir() {
    char tmpl[] = "/tmp/quorins-run-XXXXXX";
    dir = ::mkdtemp(tmpl);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  ~RuntimeDir() { fs::remove_all(dir); }
};

// Takes the lock in a child process and reports what it got as the exit code.
int lock_in_child() {
  const pid_t pid = ::fork();
  // _exit skips destructors, so the child does not delete the parent's runtime folder.
  if (pid == 0) ::_exit(static_cast<int>(q::platform::take_single_instance_lock()));
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Without `keep`, -1 means the program did not start or was ended by a signal, which keeps it
// apart from flock's own exit code 1.
int run(std::vector<std::string> argv, pid_t* keep = nullptr) {
  std::vector<char*> a;
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, a[0], nullptr, nullptr, a.data(), environ) != 0) return -1;
  if (keep) {
    *keep = pid;
    return 0;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, SecondProcessCannotTakeTheLockWhileTheFirstLives) {
  RuntimeDir run_dir;
  const auto path = q::platform::single_instance_lock_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->parent_path(), run_dir.dir);

  // One pipe reports that the holder has tried the lock; the other keeps it alive until told to
  // go.
  int to_holder[2], from_holder[2];
  ASSERT_EQ(::pipe(to_holder), 0);
  ASSERT_EQ(::pipe(from_holder), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    char got = static_cast<char>(q::platform::take_single_instance_lock());
    // A long-lived child of the holder must not inherit the lock.
    pid_t sleeper = -1;
    char* sleep_argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
    // Started after the lock is taken, so an inheritable lock descriptor would pass to it.
    posix_spawnp(&sleeper, "sleep", nullptr, nullptr, sleep_argv, environ);
    [[maybe_unused]] auto w = ::write(from_holder[1], &got, 1);
    w = ::write(from_holder[1], &sleeper, sizeof sleeper);
    char go;
    [[maybe_unused]] auto r = ::read(to_holder[0], &go, 1);
    ::_exit(0);
  }
  char got = -1;
  pid_t sleeper = -1;
  // Blocks until the holder has reported, so the checks below cannot run too early.
  ASSERT_EQ(::read(from_holder[0], &got, 1), 1);
  ASSERT_EQ(::read(from_holder[0], &sleeper, sizeof sleeper), static_cast<ssize_t>(sizeof sleeper));
  EXPECT_EQ(got, static_cast<char>(InstanceLock::Taken));

  EXPECT_EQ(lock_in_child(), static_cast<int>(InstanceLock::HeldElsewhere));
  EXPECT_EQ(run({"flock", "-n", path->string(), "true"}), 1);  // util-linux sees it held too

  char go = 1;
  ASSERT_EQ(::write(to_holder[1], &go, 1), 1);
  int status = 0;
  ::waitpid(holder, &status, 0);

  // The holder is gone; its child still runs but does not keep the lock.
  EXPECT_EQ(lock_in_child(), static_cast<int>(InstanceLock::Taken));
  EXPECT_EQ(run({"flock", "-n", path->string(), "true"}), 0);
  // The guard matters: kill with -1 would signal every process this user may signal.
  if (sleeper > 0) ::kill(sleeper, SIGKILL);
}

TEST(SingleInstance, LockPlaceWithoutRuntimeFolder) {
  RuntimeDir run_dir;
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", run_dir.dir.c_str(), 1);
  const auto path = q::platform::single_instance_lock_path();
  ASSERT_TRUE(path);
  // The user id gives each user a separate file in a shared temporary folder.
  EXPECT_EQ(*path, run_dir.dir / ("com.tallowmere.quorins-" + std::to_string(::getuid()) + ".lock"));
  EXPECT_EQ(lock_in_child(), static_cast<int>(InstanceLock::Taken));

  // A folder that is not there: no lock, and the caller is told so.
  ::setenv("XDG_RUNTIME_DIR", (run_dir.dir / "missing").c_str(), 1);
  // TMPDIR is still valid here, so a runtime folder that is set but missing does not fall back to
  // it.
  EXPECT_EQ(lock_in_child(), static_cast<int>(InstanceLock::Unavailable));
}

}  // namespace
