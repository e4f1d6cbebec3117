// Finding the outside AI apps' command lines on this computer.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace q::jobs {

// "claude" → the program "claude", "chatgpt" → the program "codex": the first one found in the
// absolute folders of PATH, answered only when it runs "--version" with exit code 0. Anything
// else, or a program that is missing or fails, answers none. May take seconds.
std::optional<std::filesystem::path> find_agent_apps(std::string_view tool);

}  // namespace q::jobs
