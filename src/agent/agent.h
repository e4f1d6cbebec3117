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
  // Tests cap every wait, so a time-out can be seen without waiting minutes.
  std::optional<std::chrono::seconds> wait_cap;
  // The bot is active on the person's other device (`agent_away`): the page passes requests on
  // there, so a request that starts meanwhile waits as long as that may take.
  bool away = false;
  // The wait given to the newest request (the tests read it).
  std::chrono::seconds last_wait{0};
};

// Adds `Pending` to the managed states.
void create_agent_states(shell::States& states);

// `agent_ready` (opens the channel once), `agent_reply` (id, result) and `agent_away` (on: the
// main window's bot is away on another device; other windows change nothing), all mode S.
void register_agent_commands(shell::Dispatcher& dispatcher);

// $HOME/.quorins/agent.json; nothing when HOME is not set.
std::optional<std::filesystem::path> agent_file_path();

// At the app's final exit: deletes agent.json only while it still holds this run's text.
void agent_exit_cleanup();

// How long a request waits for the page, by command and arguments: never less than the page may
// take to answer a waiting command (`page_wait`) and 15 s more. `forwarded`: the page passes
// the request on to the person's other device, which may take kForwardedExtraWait longer, and
// any other request kForwardedCallWait before the page answers for it.
std::chrono::seconds agent_wait(const json& cmd, const json& args, bool forwarded = false);
inline constexpr std::chrono::seconds kForwardedExtraWait{30};
inline constexpr std::chrono::seconds kForwardedCallWait{20};

// The longest the page may wait for the person on "ask", "show", "listen", "addon.hello" and
// "send_picture" (its "wait_seconds" read as the page reads it: a number or numeric text, 0 or
// not a number giving 120, kept within 10 … 600; fixed 120 for pictures); none for the rest.
std::optional<std::chrono::seconds> page_wait(const json& cmd, const json& args);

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
// A line longer than kMaxRequestBytes: the client refuses to send it, the channel reads it to
// its end (up to kMaxSkippedBytes) and answers this instead of cutting the line or resetting.
inline constexpr const char* kTooLong = "That request is too long.";
inline constexpr size_t kMaxSkippedBytes = size_t{64} << 20;

// An agent's client name (the "_client" argument the MCP server adds) is kept to this many
// characters wherever it is held.
inline constexpr size_t kMaxClientChars = 60;

// Sent to "main" when the client of a waiting request hangs up; payload {"id": the request's
// id}. The page withdraws what it still holds for that request (a queued question, its card).
inline constexpr const char* kAgentGoneEvent = "agent-gone";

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

// The client side, for second processes: one request to the running app. The MCP server, the
// command-line tools and a second start all go through this one client.
struct CallOptions {
  std::chrono::milliseconds connect_wait{2000};
  // How long to wait for the reply line; none: until the app answers or hangs up (the channel
  // itself ends every wait).
  std::optional<std::chrono::milliseconds> reply_wait;
};
// The start's own requests never hang on a stuck app: "here" waits 3 s for its reply, "meet"
// 5 s; every other command waits as long as the channel does.
CallOptions call_options(std::string_view cmd);

struct CallOutcome {
  enum Kind { Reply, Failed, NotReachable } kind = NotReachable;
  json reply;        // Reply: what the app sent back
  std::string text;  // Failed: the text for the caller
};

// Sends {"args","cmd","key"} to the app named in agent.json and answers its reply line as
// JSON. NotReachable: no agent.json, an unusable one, or nobody listening on its port.
CallOutcome call_app(const std::string& cmd, const json& args, const CallOptions& options);
inline CallOutcome call_app(const std::string& cmd, const json& args) {
  return call_app(cmd, args, call_options(cmd));
}

// True when the app replied with a JSON object whose "ok" is exactly true.
bool reply_ok(const CallOutcome& r);

}  // namespace q::agent
