#include "jobs/agent_apps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/process.h"

namespace fs = std::filesystem;

namespace q::jobs {

namespace {

// A program that has not answered "--version" by then is taken as broken, so a stuck probe
// never holds a job or the apps list forever.
constexpr auto kProbeLimit = std::chrono::seconds(30);

bool runs_version(const fs::path& program) {
  platform::ChildLaunch opts;
  opts.program = program;
  opts.args = {"--version"};
  opts.env = platform::environment_without({});
  opts.pipes = false;
  auto [child, error] = platform::Child::start(opts);
  if (!child) return false;
  const auto until = std::chrono::steady_clock::now() + kProbeLimit;
  for (;;) {
    int code = 0;
    switch (child->poll(&code)) {
      case platform::ChildState::Ended: return code == 0;
      case platform::ChildState::Failed: child->kill_tree(); return false;
      case platform::ChildState::Running: break;
    }
    if (std::chrono::steady_clock::now() >= until) {
      child->kill_tree();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<fs::path> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir[0] == '/') {
      const fs::path candidate = fs::path(dir) / name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> find_agent_apps(std::string_view tool) {
  std::string name;
  if (tool == "claude") {
    name = "claude";
  } else if (tool == "chatgpt") {
    name = "codex";
  } else {
    return std::nullopt;
  }
  auto found = on_path(name);
  if (!found || !runs_version(*found)) return std::nullopt;
  return found;
}

}  // namespace q::jobs
