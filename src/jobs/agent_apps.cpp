#include "jobs/agent_apps.h"

#include <chrono>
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
  auto found = platform::program_on_path(name);
  if (!found || !runs_version(*found)) return std::nullopt;
  return found;
}

}  // namespace q::jobs
