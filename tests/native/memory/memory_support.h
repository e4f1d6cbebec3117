// Shared bits of the memory tests: a scratch folder, the sqlite3 command-line tool as the
// outside reader of our files, and an Invoker wired to the memory commands.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memory/memory.h"
#include "support/fake_app.h"

namespace q::test {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    // In memory when possible: every command commits (and syncs) by itself, and a busy disk
    // would make the tests crawl. A killed process loses nothing from the page cache either way.
    std::error_code ec;
    const fs::path base = access("/dev/shm", W_OK) == 0 && fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm")
                                                                                           : fs::temp_directory_path();
    std::string tmpl = (base / "quorins-memory-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string str(const std::string& sub = "") const { return sub.empty() ? path.string() : (path / sub).string(); }
};

struct RunResult {
  int status = -1;
  std::string out;
};

// A program started (no shell) with pipes to its standard input and from its standard output.
struct Piped {
  pid_t pid = -1;
  int in = -1, out = -1;
};
inline Piped spawn_piped(const std::vector<std::string>& argv) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
  // posix_spawn, not fork: cheap even from a large (sanitizer) process.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&fa, fd);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Piped p;
  const int rc = posix_spawnp(&p.pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  p.in = in[1];
  p.out = out[0];
  if (rc != 0) {
    close(p.in);
    close(p.out);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  return p;
}

// Runs a program (no shell) with `input` on its standard input and collects standard output.
inline RunResult run_program(const std::vector<std::string>& argv, const std::string& input = "") {
  const Piped p = spawn_piped(argv);
  size_t off = 0;
  while (off < input.size()) {
    const ssize_t n = write(p.in, input.data() + off, input.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  close(p.in);
  RunResult r;
  char buf[65536];
  for (ssize_t n; (n = read(p.out, buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<size_t>(n));
  close(p.out);
  int st = 0;
  waitpid(p.pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// The sqlite3 tool's answer to one query as JSON rows ([] when no row).
inline nlohmann::json cli_rows(const std::string& db, const std::string& sql) {
  RunResult r = run_program({"sqlite3", "-init", "/dev/null", "-bail", "-json", db, sql});
  EXPECT_EQ(r.status, 0) << sql;
  if (r.out.find_first_not_of(" \n") == std::string::npos) return nlohmann::json::array();
  return nlohmann::json::parse(r.out);
}

// Runs a script through the sqlite3 tool; its plain output.
inline std::string cli_script(const std::string& db, const std::string& script) {
  RunResult r = run_program({"sqlite3", "-init", "/dev/null", "-bail", db}, script);
  EXPECT_EQ(r.status, 0) << script;
  return r.out;
}

// The sqlite3 tool left running on `db` as another program would: `script` is sent at once, and
// the constructor returns once the tool printed `mark` after it (so the script's locks are
// held); `finish` sends more and waits for the tool to end.
struct SqliteSession {
  pid_t pid = -1;
  int in = -1, out = -1;
  SqliteSession(const std::string& db, const std::string& script, const std::string& mark = "held") {
    const Piped p = spawn_piped({"sqlite3", "-init", "/dev/null", "-bail", db});
    pid = p.pid;
    in = p.in;
    out = p.out;
    send(script + "\n.print " + mark + "\n");
    std::string got;
    char buf[256];
    while (got.find(mark) == std::string::npos) {
      const ssize_t n = read(out, buf, sizeof buf);
      if (n <= 0) throw std::runtime_error("sqlite3 ended before " + mark + ": " + got);
      got.append(buf, static_cast<size_t>(n));
    }
  }
  void send(const std::string& text) {
    if (write(in, text.data(), text.size()) != static_cast<ssize_t>(text.size())) throw std::runtime_error("write failed");
  }
  // Sends `script` and ".quit"; the tool's exit status.
  int finish(const std::string& script = "") {
    send(script + "\n.quit\n");
    close(in);
    in = -1;
    int st = 0;
    waitpid(pid, &st, 0);
    pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  ~SqliteSession() {
    if (in >= 0) close(in);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
  }
  SqliteSession(const SqliteSession&) = delete;
  SqliteSession& operator=(const SqliteSession&) = delete;
};

inline std::string file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// An Invoker with the memory commands over databases in `folder`.
struct MemoryInvoker : Invoker {
  explicit MemoryInvoker(const std::string& folder) {
    memory::manage_memory(states, folder);
    memory::register_memory_commands(dispatcher);
  }
  // Calls and expects success; the answer's value.
  nlohmann::json ok(const std::string& name, const nlohmann::json& args, const std::string& label = "main") {
    shell::Reply r = call(name, args, label);
    EXPECT_FALSE(is_fail(r)) << name << " " << args.dump() << ": " << fail_text(r);
    return is_fail(r) ? nlohmann::json() : value_of(r);
  }
  int64_t add(const nlohmann::json& args, const std::string& label = "main") {
    nlohmann::json v = ok("memory_add", args, label);
    return v.is_number_integer() ? v.get<int64_t>() : -1;
  }
  nlohmann::json items(bool with_vecs = false, const std::string& label = "main") {
    return ok("memory_all", {{"withVecs", with_vecs}}, label)["items"];
  }
};

}  // namespace q::test
