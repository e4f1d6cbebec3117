// Outside apps' command lines: found on PATH, run without input, never waited on forever.
#include <thread>

#include "aiapps/aiapps.h"
#include "platform/process.h"

namespace q::aiapps {

ProgramRun run_found_program(std::string_view name, const std::vector<std::string>& args,
                             std::chrono::milliseconds limit) {
  const auto program = platform::program_on_path(name);
  if (!program) return {ProgramRun::NotFound};
  platform::ChildLaunch opts;
  opts.program = *program;
  opts.args = args;
  opts.env = platform::environment_without({});
  opts.pipes = false;
  auto [child, error] = platform::Child::start(opts);
  if (!child) return {ProgramRun::NotStarted};
  // The limit counts from a successful start, on a clock that changes to the system time don't
  // move.
  const auto until = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    int code = 0;
    // Polled before the deadline is checked, so a program that has already ended is reported as
    // Ended even with a limit of zero.
    switch (child->poll(&code)) {
      case platform::ChildState::Ended: return {ProgramRun::Ended, code};
      case platform::ChildState::Failed: child->kill_tree(); return {ProgramRun::NotStarted};
      case platform::ChildState::Running: break;
    }
    if (std::chrono::steady_clock::now() >= until) {
      child->kill_tree();
      return {ProgramRun::TimedOut};
    }
    std::this_thread::sleep_for(pause);
    // Waits run 2, 4, 8, 16, 32, then 50 ms: quick programs are noticed at once and slow ones cost
    // little. A timeout can be noticed up to about 50 ms late.
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

std::optional<fs::path> find_working_cli(std::string_view name, std::chrono::milliseconds limit) {
  auto found = platform::program_on_path(name);
  if (!found || !run_found_program(name, {"--version"}, limit).succeeded()) return std::nullopt;
  return found;
}

bool app_available(const std::optional<fs::path>& folder, std::string_view program, std::chrono::milliseconds limit) {
  std::error_code ec;
  // An existing folder settles it without starting a program, so the wait of up to `limit` is met
  // only when the folder is missing.
  if (folder && fs::exists(*folder, ec)) return true;
  return run_found_program(program, {"--version"}, limit).succeeded();
}

}  // namespace q::aiapps
