// Process entry: the mode comes from the first argument; only the desktop app keeps to one
// instance per login.
#include <unistd.h>

#include <csignal>

#include "agent/startup.h"
#include "app/app.h"
#include "mcp/mcp.h"
#include "platform/platform.h"
#include "shell/desktop.h"

namespace {
void quit_early(int) { _exit(0); }
}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // Second-process modes come first and never touch GTK. The server's call threads may still
  // be running when its input ends, so it leaves without static destructors.
  if (argc > 1 && q::mcp::is_mcp_mode(argv[1])) _exit(q::mcp::run_mcp_server());
  if (argc > 1 && q::mcp::is_tool_mode(argv[1])) return q::mcp::run_tool_mode(argc, argv);
  // Until the event loop takes them over, a stop request ends the process as a quit would: with
  // 0, and with no agent.json of this run to remove yet.
  std::signal(SIGTERM, quit_early);
  std::signal(SIGINT, quit_early);
  // A link goes to the running app; with none, it is kept for the pages and the app starts.
  if (argc > 1 && q::agent::is_link_argument(argv[1]) && q::agent::offer_start_link(argv[1]))
    q::platform::end_process(0);
  if (q::agent::another_instance_running()) q::platform::end_process(0);
  q::shell::run_desktop(argc, argv, q::app::assemble_app);
}
