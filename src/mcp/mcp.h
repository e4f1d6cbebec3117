// The executable's second-process modes: the MCP server on standard input and output, and
// command-line tool mode. Both run before anything of the desktop shell is made.
#pragma once

#include <string_view>

namespace q::mcp {

// True for "mcp".
bool is_mcp_mode(std::string_view first_arg);
// True for a tool name or "tools".
bool is_tool_mode(std::string_view first_arg);

// Serves until standard input ends; returns the exit code (0). Tool calls may still be running
// then, so end the process with _exit rather than a normal return from main.
int run_mcp_server();

// argv as main got it, with a tool name or "tools" in argv[1]; returns the exit code.
int run_tool_mode(int argc, char** argv);

}  // namespace q::mcp
