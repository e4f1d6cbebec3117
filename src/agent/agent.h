// The agent channel: how second processes (the MCP server, the command-line tools, a second
// start, a link) reach the running app. A loopback TCP listener with a key that changes at
// every start; agent.json tells the port and the key. One request line in, one reply line out.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "shell/dispatcher.h"

namespace q::agent {

using json = nlohmann::json;

// Managed state: the listener's once-flag and the requests waiting for the page's answer.
// The channel's own thread holds the waiting connections; `agent_reply` leaves the answer in
// `answers` and wakes that thread through `wake_fd`.
struct Pending {
  std::mutex mu;
  bool started = false;
  uint64_t last_id = 0;
  std::set<uint64_t> waiting;
  std::vector<std::pair<uint64_t, json>> answers;
  int wake_fd = -1;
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
// Connections still sending their line. Past this, new ones wait in the system's queue until a
// line is in or a connection that has sent nothing for kSilentEvictAfter is pushed out.
inline constexpr size_t kMaxUncheckedConnections = 256;
inline constexpr std::chrono::seconds kSilentEvictAfter{1};
// Requests waiting for the page; beyond this a request is answered kBusy at once.
inline constexpr size_t kMaxWaitingRequests = 128;

inline constexpr const char* kBusy = "Quorins is busy with other requests. Try again in a moment.";
inline constexpr const char* kTooDeep = "That request is nested too deeply.";

// Sent to "main" when agent.json could not be written and no stale one is left behind: no
// agent can reach the app in this run. Payload {"error": the system's text, "full": whether
// the disk (or a size limit) was full}.
inline constexpr const char* kAgentOffEvent = "agent-off";

// What one request line asks of the channel, decided before anything is done with it.
struct Request {
  enum class Kind {
    Drop,        // not UTF-8: closed without a reply
    NotAllowed,  // not JSON (NUL bytes included), or the key is wrong
    TooDeep,     // nested deeper than kMaxJsonDepth
    Here,
    Meet,
    Page,        // carried out by the page
  } kind = Kind::Drop;
  json cmd;   // Page: the request's "cmd" (null when absent)
  json args;  // Meet, Page: the request's "args" (null when absent)
};
Request read_request(std::string_view line, std::string_view key);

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
