// Chat and brains, native side: the strict proxy to model servers on this computer and the
// port of the Foundry Local service, found with its own command-line tool.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/dispatcher.h"

namespace q::brains {

using shell::json;
using shell::Reply;

// ---- local model servers ----

// The fixed ports, or the Foundry port once a check found one (never 0), and the ten API paths,
// compared byte for byte.
bool local_ai_allowed(uint16_t port, const std::string& path);
// GET without a body (3 s), else a JSON POST (120 s), to 127.0.0.1. Answers the body as text
// (at most 10 MiB), "not allowed" before any connection, or the client's failure text.
Reply local_ai_request(uint16_t port, const std::string& path, const std::optional<std::string>& body);

// ---- Foundry Local ----

// The port of the first "http://127.0.0.1:" address in the tool's output, else of the first
// "http://localhost:" one; none without digits there or above 65535.
std::optional<uint16_t> foundry_port_in(std::string_view output);

// Runs `foundry service status` from PATH and reads the port from its output. A run still
// going after `limit` is ended with everything it started and counts as no port.
std::optional<uint16_t> run_foundry_tool(std::chrono::milliseconds limit);

// The last port found (0 for none); read by local_ai_allowed.
uint16_t last_foundry_port();

// The command's answer at the monotonic time `now`: the tool runs at most once a minute, and
// a call within that minute answers the port kept so far (null for none).
json foundry_port_at(std::chrono::steady_clock::time_point now);

// local_ai and foundry_port, both on the worker pool, and the installer's give_brain and
// stop_brain_install (install.h).
void register_brain_commands(shell::Dispatcher& dispatcher);

}  // namespace q::brains
