// The agent channel: how second processes (the MCP server, the command-line tools, a second
// start, a link) reach the running app. A loopback TCP listener with a key that changes at
// every start; agent.json tells the port and the key. One request line in, one reply line out.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "shell/dispatcher.h"

namespace q::agent {

using json = nlohmann::json;

// Managed state: the listener's once-flag and the requests waiting for the page's answer.
struct Pending {
  std::mutex mu;
  bool started = false;
  uint64_t last_id = 0;
  std::map<uint64_t, std::promise<json>> waiting;
};

// Adds `Pending` to the managed states.
void create_agent_states(shell::States& states);

// `agent_ready` (opens the channel once) and `agent_reply` (id, result), both mode S.
void register_agent_commands(shell::Dispatcher& dispatcher);

// $HOME/.quorins/agent.json; nothing when HOME is not set.
std::optional<std::filesystem::path> agent_file_path();

// At the app's final exit: deletes agent.json only while it still holds this run's text.
void agent_exit_cleanup();

// How long a request waits for the page, by command and arguments.
std::chrono::seconds agent_wait(const json& cmd, const json& args);

// Limits of the channel.
inline constexpr size_t kMaxRequestBytes = 65536;
inline constexpr std::chrono::seconds kReadTimeout{5};
inline constexpr size_t kMaxUncheckedConnections = 256;

// The client side, for second processes: one request to the running app.
struct CallFailure {
  std::string text;  // empty: no app is reachable
};
using CallResult = std::variant<json, CallFailure>;

// Sends {"key","cmd","args"} to the app named in agent.json and answers its reply line as JSON.
// Connecting waits at most 2 s; the reply to "here" at most 3 s and to "meet" at most 5 s, so a
// start never hangs on a stuck app; other commands wait until the app answers or hangs up.
CallResult call_app(const std::string& cmd, const json& args);

// True when `r` is a JSON object whose "ok" is exactly true.
bool reply_ok(const CallResult& r);

}  // namespace q::agent
