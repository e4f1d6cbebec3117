// The 13 tools that coding agents call, with the argument schemas they are shown.
#pragma once

#include <array>
#include <string_view>
#include <nlohmann/json.hpp>

namespace q::mcp {

inline constexpr std::array<std::string_view, 13> kToolNames = {
    "say",    "ask",       "act",          "listen",     "show",
    "toy",    "status",    "list_devices", "send_file",  "send_picture",
    "voice_clip", "object_brief", "make_object"};

bool is_tool_name(std::string_view word);

// The tool list as "tools/list" and `quorins tools` give it, built anew at each call.
nlohmann::json tool_list();

}  // namespace q::mcp
