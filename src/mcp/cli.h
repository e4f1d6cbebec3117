// Command-line tool mode: `quorins say Your build finished --urgent`.
#pragma once

#include <string>
#include <vector>
#include <nlohmann/json.hpp>

namespace q::mcp {

struct CliRequest {
  enum Kind { ListTools, BadJson, Call } kind = Call;
  nlohmann::json call;  // Call: {"arguments", "name"}
};

// The arguments after the executable; the first is the tool name or "tools".
CliRequest cli_request(const std::vector<std::string>& args);

// Carries out the request and prints its one line; returns the exit code.
int run_cli_tool(const std::vector<std::string>& args);

}  // namespace q::mcp
