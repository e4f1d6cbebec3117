/*
 * Translates a job's tool name into a program name and leaves finding and testing it to aiapps.
 */
#include "jobs/agent_apps.h"

#include <string>

#include "aiapps/aiapps.h"

namespace fs = std::filesystem;

namespace q::jobs {

std::optional<fs::path> find_agent_apps(std::string_view tool) {
  if (tool == "claude") return aiapps::find_working_cli("claude");
  if (tool == "chatgpt") return aiapps::find_working_cli("codex");
  return std::nullopt;
}

}  // namespace q::jobs
