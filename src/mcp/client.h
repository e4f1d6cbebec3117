// The client side of the agent channel: finding the running app, starting it when it is not
// there, and turning a tool call into the tool result an agent sees.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <nlohmann/json.hpp>

#include "agent/agent.h"

namespace q::mcp {

// The agent channel's one client (agent/agent.h).
using agent::agent_file_path;
using AppOutcome = agent::CallOutcome;
using agent::call_app;

// Starts the app in the background; the failure text, or nothing when it was started.
using AppStarter = std::function<std::optional<std::string>()>;
std::optional<std::string> start_app();

// call_app, starting the app on the first miss and trying again every 250 ms for up to 20 s.
// Gives Reply or Failed only.
AppOutcome call_app_or_start(const std::string& cmd, const nlohmann::json& args,
                             const AppStarter& start = start_app);

nlohmann::json make_tool_result(const std::string& text, bool error);
// "Unknown tool: {name}" as an error result, the name clipped to 60 characters.
nlohmann::json unknown_tool_result(std::string_view name);

// A tool call {"name", "arguments"} to its tool result; never fails otherwise.
nlohmann::json run_tool(const nlohmann::json& call, const AppStarter& start = start_app);

// Standard Base64 with padding; nothing when the text is not that.
std::optional<std::string> decode_base64(std::string_view text);

// JSON from outside text: nothing when it does not parse, is not UTF-8, holds a NUL byte, or
// nests so deep that writing it back out could exhaust the stack. A lone UTF-16 surrogate escape
// (text cut inside an emoji) reads as U+FFFD.
std::optional<nlohmann::json> parse_json_text(std::string_view text);

// Compact JSON with keys in ascending order; never throws.
std::string compact(const nlohmann::json& value);

}  // namespace q::mcp
