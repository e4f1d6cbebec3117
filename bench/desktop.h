// Shared pieces of the benchmarks that run the app in the desktop session (bench/run.sh starts
// one): the app's program and a throw-away home for it, and processes started, found with
// everything below them, and stopped.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/private_x.h"

namespace q::bench {

inline std::string read_all(const std::string& path) {
  std::ifstream f(path);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

// Fields of /proc/<pid>/stat after the command name, numbered as in proc(5): out[0] is field 3.
inline std::vector<std::string> stat_of(pid_t pid) {
  const std::string s = read_all("/proc/" + std::to_string(pid) + "/stat");
  const auto close = s.rfind(')');
  std::vector<std::string> out;
  if (close == std::string::npos) return out;
  std::istringstream in(s.substr(close + 2));
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

inline pid_t parent_of(pid_t pid) {
  const auto f = stat_of(pid);
  return f.size() > 1 ? pid_t(std::atoi(f[1].c_str())) : -1;
}

inline std::vector<pid_t> all_pids() {
  std::vector<pid_t> all;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d))
      if (std::isdigit(static_cast<unsigned char>(e->d_name[0]))) all.push_back(pid_t(std::atoi(e->d_name)));
    closedir(d);
  }
  return all;
}

// The process and everything below it.
inline std::vector<pid_t> family(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (pid_t p : all_pids()) parent[p] = parent_of(p);
  std::vector<pid_t> out{root};
  for (size_t i = 0; i < out.size(); ++i)
    for (const auto& [p, pp] : parent)
      if (pp == out[i]) out.push_back(p);
  return out;
}

// Starts a program with `env` ("NAME=value") set over this environment, its output thrown away.
inline pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  return q::test::spawn_quiet(argv, env);
}

// Ends the process and everything below it, and waits a little for them to go.
inline void stop(pid_t pid) {
  const auto fam = family(pid);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  for (pid_t p : fam)
    if (p != pid) ::kill(p, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    bool any = false;
    for (pid_t p : fam) any = any || (p != pid && ::kill(p, 0) == 0);
    if (!any) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The app to measure: $QUORINS_BIN, else build/quorins above this program's build/bench/.
inline std::string app_binary() {
  if (const char* bin = std::getenv("QUORINS_BIN")) return bin;
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "quorins").string();
}

// A throw-away home for the app (its data, cache and config folders), gone at the end.
struct AppHome {
  std::string dir;  // empty when it could not be made
  AppHome() {
    char tmpl[] = "/tmp/quorins-bench-XXXXXX";
    if (::mkdtemp(tmpl)) dir = tmpl;
  }
  ~AppHome() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  AppHome(const AppHome&) = delete;
  AppHome& operator=(const AppHome&) = delete;
  // The environment that points the app here. Its compiled GL shaders stay here too (not in the
  // test session's shared cache), so its first start is a first start ever.
  std::vector<std::string> env() const {
    return {"XDG_DATA_HOME=" + dir + "/data", "XDG_CACHE_HOME=" + dir + "/cache", "XDG_CONFIG_HOME=" + dir + "/config",
            "MESA_SHADER_CACHE_DIR=" + dir + "/mesa_shader_cache"};
  }
};

}  // namespace q::bench
