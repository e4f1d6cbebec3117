// Process entry: the second-process modes first, then the desktop app. Features add their
// managed states, commands and hooks in the assembly function given to run_desktop.
#include <unistd.h>

#include <csignal>

#include "covers/covers.h"
#include "mcp/mcp.h"
#include "shell/desktop.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // Second-process modes come first and never touch GTK. The server's call threads may still
  // be running when its input ends, so it leaves without static destructors.
  if (argc > 1 && q::mcp::is_mcp_mode(argv[1])) _exit(q::mcp::run_mcp_server());
  if (argc > 1 && q::mcp::is_tool_mode(argv[1])) return q::mcp::run_tool_mode(argc, argv);
  q::shell::run_desktop(argc, argv, [](q::shell::App& app) {
    // Overlay windows (covers): hit regions and screen commands; at start, main is laid over
    // the monitors, made click-through, and the cursor watch begins.
    auto& hits = q::covers::manage_hit_state(app.states());
    q::covers::register_covers_commands(app.dispatcher());
    app.set_setup([&hits](q::shell::App& a) -> q::shell::Status {
      q::covers::fit_window_to_monitor(a, "main");
      a.set_ignore_cursor_events("main", true);
      q::covers::start_cursor_watch(a, hits);
      return std::nullopt;
    });
  });
}
