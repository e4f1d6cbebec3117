// Noticing which AI apps the person has and uses, from local evidence only: process names, the
// title of the window in front, and the apps' settings folders and files.
#include <fstream>
#include <sstream>

#include "aiapps/aiapps.h"
#include "common/text.h"
#include "platform/active_window.h"
#include "platform/process.h"

namespace q::aiapps {

namespace {

// Titles are cut as the system's 512-unit title buffer would cut them.
constexpr size_t kTitleUnits = 512;

// Changes ASCII letters only, so the bytes of other UTF-8 characters stay whole and the locale
// plays no part.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool holds(const std::string& haystack, std::string_view needle) { return haystack.find(needle) != std::string::npos; }

bool folder_exists(const std::optional<fs::path>& p) {
  std::error_code ec;
  return p && fs::exists(*p, ec);
}

std::optional<fs::path> under(const std::optional<fs::path>& base, const fs::path& rest) {
  if (!base) return std::nullopt;
  return *base / rest;
}

// Counts UTF-16 units, in which a character above 0xFFFF takes two. After 511 plain letters an
// emoji would make 513, so it is left out whole and never split.
std::string cut_title(std::string_view title) {
  std::string out;
  size_t units = 0;
  for (char32_t c : utf8_decode(title)) {
    units += c > 0xFFFF ? 2 : 1;
    if (units > kTitleUnits) break;
    utf8_append(out, c);
  }
  return out;
}

// An app seen running counts as present even when its folder was not found.
json entry(const char* k, const char* name, const char* join, bool has, bool on, bool run) {
  return json{{"k", k}, {"name", name}, {"join", join}, {"has", has || run}, {"on", on}, {"run", run}};
}

}  // namespace

bool file_contains(const std::optional<fs::path>& path, std::string_view text) {
  if (!path) return false;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  if (in.bad()) return false;
  const std::string s = all.str();
  // Text that utf8_valid would have to change is not searched at all.
  return utf8_valid(s) == s && s.find(text) != std::string::npos;
}

std::string processes_text(const std::vector<std::pair<std::string, long>>& processes) {
  std::string out;
  for (const auto& [name, pid] : processes) {
    std::string n = lower(name);
    // "Claude.exe" with pid 42 becomes "claude","42". The quotes let a search ask for a whole
    // name: "code" with its quotes does not match codex. A name that is only ".exe" stays as it
    // is.
    if (n.size() > 4 && n.substr(n.size() - 4) == ".exe") n.resize(n.size() - 4);
    out += "\"" + utf8_valid(n) + "\",\"" + std::to_string(pid) + "\"\n";
  }
  return out;
}

Evidence gather_evidence() {
  Evidence e;
  std::vector<std::pair<std::string, long>> procs;
  for (auto& p : platform::running_processes()) procs.emplace_back(std::move(p.name), p.pid);
  e.processes = processes_text(procs);
  // Lower case is needed because scan_ai_apps searches for lower-case words.
  e.title = lower(cut_title(platform::active_window_title()));
  e.places = places_from_environment();
  return e;
}

// Works from the evidence plus the settings files on disk. A window title is shared out so that it
// doesn't count for both an app and its web page.
json scan_ai_apps(const Evidence& ev) {
  const Places& p = ev.places;
  const std::string& procs = ev.processes;
  const std::string& title = ev.title;
  const std::string quoted = "\"quorins\"";
  // A title with "claude code" belongs to the command-line app alone, so it marks neither the
  // desktop app nor the web page.
  const bool claude_title = holds(title, "claude") && !holds(title, "claude code");
  const bool desktop_found = p.claude_desktop_dir.has_value();
  const bool gemini_there = folder_exists(p.gemini_dir);

  const bool code_run = holds(title, "claude code");
  // Without the desktop folder, a Claude title counts for claude-web below instead.
  const bool desktop_run = desktop_found && (holds(procs, "\"claude\"") || claude_title);
  // The same split for Gemini: the title counts for the CLI when its folder exists, otherwise for
  // gemini-web.
  const bool gemini_run = holds(title, "gemini") && gemini_there;
  // Searched without quotes, so longer process names that contain codex count too.
  const bool codex_run = holds(procs, "codex") || holds(title, "codex");

  json out = json::array();
  out.push_back(entry("claude-code", "Claude Code", "direct", folder_exists(under(p.profile, ".claude")),
                      file_contains(under(p.profile, ".claude.json"), quoted), code_run));
  out.push_back(entry("claude-desktop", "Claude", "direct", desktop_found,
                      file_contains(under(p.claude_desktop_dir, "claude_desktop_config.json"), quoted), desktop_run));
  out.push_back(entry("gemini", "Gemini CLI", "direct", gemini_there, file_contains(under(p.gemini_dir, "settings.json"), quoted),
                      gemini_run));
  // The TOML header written by add_codex_server has no quotes round the name, so the dotted form
  // is searched for here.
  out.push_back(entry("codex", "Codex", "direct", folder_exists(p.codex_home),
                      file_contains(under(p.codex_home, "config.toml"), "mcp_servers.quorins"), codex_run));
  // The "paste" kinds have no branch in connect_agent_app; their files are only read, to see
  // whether the setup is there.
  out.push_back(entry("cursor", "Cursor", "paste", folder_exists(under(p.profile, ".cursor")),
                      file_contains(under(p.profile, ".cursor/mcp.json"), quoted), holds(procs, "\"cursor\"")));
  out.push_back(entry("windsurf", "Windsurf", "paste", folder_exists(under(p.profile, ".codeium/windsurf")),
                      file_contains(under(p.profile, ".codeium/windsurf/mcp_config.json"), quoted),
                      holds(procs, "\"windsurf\"")));
  out.push_back(entry("vscode", "VS Code", "paste", folder_exists(under(p.config, "Code/User")),
                      file_contains(under(p.config, "Code/User/mcp.json"), quoted), holds(procs, "\"code\"")));
  // The entries with "none" have no folder or file to check, so `has` is true only while they are
  // seen running.
  out.push_back(entry("chatgpt", "ChatGPT", "none", false, false, holds(procs, "\"chatgpt\"") || holds(title, "chatgpt")));
  out.push_back(entry("claude-web", "Claude", "none", false, false, !desktop_found && claude_title));
  out.push_back(entry("gemini-web", "Gemini", "none", false, false, holds(title, "gemini") && !gemini_there));
  return out;
}

}  // namespace q::aiapps
