// The MCP server's handling of incoming lines, apart from the process's standard streams.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <nlohmann/json.hpp>

namespace q::mcp {

extern const char* const kInstructions;

class McpSession {
 public:
  struct Hooks {
    std::function<void(const nlohmann::json& reply)> write;       // one reply line
    std::function<nlohmann::json(const nlohmann::json& call)> run_tool;
    std::function<void(const std::string& client)> hello;         // greets the app
    std::function<void(std::function<void()>)> spawn;             // runs work on its own thread
  };

  explicit McpSession(Hooks hooks) : hooks_(std::move(hooks)) {}

  // One line of input, without its line break.
  void handle_line(std::string_view line);

  const std::string& client_name() const { return client_; }

 private:
  Hooks hooks_;
  std::string client_;
};

nlohmann::json make_response(const nlohmann::json& id, nlohmann::json result);

// Reads standard input until it ends and answers on standard output; returns 0. Tool calls may
// still be running when it returns: end the process without waiting for them.
int serve_mcp_stdio();

}  // namespace q::mcp
