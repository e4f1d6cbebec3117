// The page commands of the outside AI apps. All run on the worker pool: they start programs
// and touch files.
#include <mutex>

#include "aiapps/aiapps.h"
#include "shell/app.h"

namespace q::aiapps {

namespace {

using shell::Call;
using shell::Reply;

// Two connects at once would read and write the same settings files over each other.
std::mutex& connect_lock() {
  static auto* mu = new std::mutex;
  return *mu;
}

ExePath exe_of(const Options& o) {
  if (o.exe_path) return {*o.exe_path, {}};
  return exe_path_string();
}

Reply copy(Call& call, const std::string& text) {
  if (call.app().copy_text(text)) return shell::fail(kCantCopy);
  return nullptr;
}

}  // namespace

void register_aiapps_commands(shell::Dispatcher& d, Options options) {
  d.add("connect_agent", shell::Mode::A, [options](Call& call) -> Reply {
    const std::string kind = call.text("kind");
    const ExePath exe = exe_of(options);
    if (!exe.error.empty()) return shell::fail(exe.error);
    std::lock_guard lk(connect_lock());
    const Said said = connect_agent(kind, exe.path, places_from_environment(), options.cli_limit);
    if (!said.ok) return shell::fail(said.text);
    return json(said.text);
  });
  d.add("copy_agent_setup", shell::Mode::A, [options](Call& call) -> Reply {
    const ExePath exe = exe_of(options);
    if (!exe.error.empty()) return shell::fail(exe.error);
    return copy(call, agent_setup_text(exe.path));
  });
  d.add("copy_connect_note", shell::Mode::A, [options](Call& call) -> Reply {
    const ExePath exe = exe_of(options);
    if (!exe.error.empty()) return shell::fail(exe.error);
    return copy(call, connect_note(exe.path));
  });
  d.add("ai_apps", shell::Mode::A, [](Call&) -> Reply { return scan_ai_apps(gather_evidence()); });
}

}  // namespace q::aiapps
