/*
 * Tests the first argument for the two modes and runs them, ignoring SIGPIPE first so that a write
 * to a closed pipe fails instead of killing the process.
 */
#include "mcp/mcp.h"

#include <csignal>
#include <string>
#include <vector>

#include "mcp/cli.h"
#include "mcp/server.h"
#include "mcp/tools.h"

namespace q::mcp {

bool is_mcp_mode(std::string_view first_arg) { return first_arg == "mcp"; }

bool is_tool_mode(std::string_view first_arg) { return first_arg == "tools" || is_tool_name(first_arg); }

int run_mcp_server() {
  std::signal(SIGPIPE, SIG_IGN);  // a client that goes away must not end us mid-write
  return serve_mcp_stdio();
}

int run_tool_mode(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args;
  // Skips the program path, so args[0] is the tool name or "tools".
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return run_cli_tool(args);
}

}  // namespace q::mcp
