// Outside AI apps: writing the bot's MCP server into their settings, putting a setup or a note
// on the clipboard for the others, and noticing which ones the person has and uses.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <nlohmann/json.hpp>

#include "shell/dispatcher.h"

namespace q::aiapps {

namespace fs = std::filesystem;
using json = nlohmann::json;

// An outside command line that has not ended by then is taken as missing or broken, and is
// ended together with everything it started.
inline constexpr std::chrono::milliseconds kCliLimit{30000};

inline constexpr const char* kCantCopy = "Couldn't copy on this computer.";
inline constexpr const char* kUnknownAgent = "Unknown agent.";
inline constexpr const char* kNothingFound =
    "I didn't find Claude, Gemini or Codex here. For any other AI app, use Copy setup.";
inline constexpr const char* kCantRead = "its settings file can't be read, so I left it alone";
inline constexpr const char* kLooksBroken = "its settings file looks broken, so I left it alone";

// Where the apps keep their settings; each none when the variable it starts from is unset.
struct Places {
  std::optional<fs::path> profile;             // $HOME
  std::optional<fs::path> config;              // $XDG_CONFIG_HOME, else $HOME/.config
  std::optional<fs::path> codex_home;          // $CODEX_HOME, else $HOME/.codex
  std::optional<fs::path> gemini_dir;          // $HOME/.gemini
  std::optional<fs::path> claude_desktop_dir;  // config/Claude, only when that folder exists
};
Places places_from_environment();

// ----- outside command lines (shared with the jobs, which start claude and codex)

struct ProgramRun {
  enum Kind { NotFound, NotStarted, Ended, TimedOut } kind = NotFound;
  int code = -1;  // Ended: the exit code
  bool succeeded() const { return kind == Ended && code == 0; }
};
// Finds `name` on PATH and runs it with `args`, input and output on the null device, waiting
// at most `limit`; past it the program and everything it started are ended.
ProgramRun run_found_program(std::string_view name, const std::vector<std::string>& args,
                             std::chrono::milliseconds limit = kCliLimit);
// The program's path when it is on PATH and answers "--version" with exit code 0 in time.
std::optional<fs::path> find_working_cli(std::string_view name, std::chrono::milliseconds limit = kCliLimit);
// True when `folder` is given and exists, else when the program answers "--version".
bool app_available(const std::optional<fs::path>& folder, std::string_view program,
                   std::chrono::milliseconds limit = kCliLimit);

// ----- connecting

// The running executable's full path as UTF-8 text (invalid bytes replaced), or the system's
// failure text in `error`.
struct ExePath {
  std::string path;
  std::string error;
};
ExePath exe_path_string();

// Success text or failure text.
struct Said {
  bool ok = false;
  std::string text;
};

// One app kind: "claude-code", "claude-desktop", "gemini" or "codex".
Said connect_agent_app(std::string_view kind, const std::string& exe, const Places& places,
                       std::chrono::milliseconds limit = kCliLimit);
// The command's answer for a kind, "all" included.
Said connect_agent(std::string_view kind, const std::string& exe, const Places& places,
                   std::chrono::milliseconds limit = kCliLimit);

// The app's own TOML table replaces any earlier one; the failure text, or nothing.
std::optional<std::string> add_codex_server(const fs::path& config_toml, const std::string& exe);
// mcpServers.quorins in a JSON settings file; the failure text, or nothing.
std::optional<std::string> add_json_server(const fs::path& settings_json, const std::string& exe);

// The pretty JSON setup {"mcpServers":{"quorins":{...}}} and the plain-language note.
std::string agent_setup_text(const std::string& exe);
std::string connect_note(const std::string& exe);

// ----- noticing

struct Evidence {
  std::string processes;  // one "name","pid" line per process, lower case, names without ".exe"
  std::string title;      // the active window's title, lower case
  Places places;
};
Evidence gather_evidence();
std::string processes_text(const std::vector<std::pair<std::string, long>>& processes);
// The ten entries {"has","join","k","name","on","run"} in their fixed order.
json scan_ai_apps(const Evidence& evidence);
// True when the path is given and the file reads as UTF-8 text holding `text`.
bool file_contains(const std::optional<fs::path>& path, std::string_view text);

// ----- page commands

struct Options {
  std::chrono::milliseconds cli_limit = kCliLimit;
  // Tests stand in for the running executable's path.
  std::optional<std::string> exe_path;
};
// connect_agent, copy_agent_setup, copy_connect_note, ai_apps; all mode A.
void register_aiapps_commands(shell::Dispatcher& dispatcher, Options options = {});

}  // namespace q::aiapps
