// Writing the bot's MCP server entry into outside AI apps' settings. The files are theirs: only
// the entry named "quorins" changes, and a file that cannot be understood is not touched.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "aiapps/aiapps.h"
#include "common/files.h"
#include "common/json_text.h"
#include "common/text.h"

namespace q::aiapps {

namespace {

// A variable that is set but empty counts as unset, so the fallbacks in places_from_environment
// apply to it too.
std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return fs::path(v);
}

std::string not_here(std::string_view name) { return std::string(name) + " isn't on this computer."; }

enum class Read { Ok, Missing, Failed };

Read read_file(const fs::path& path, std::string& out) {
  std::error_code ec;
  // The link itself is examined, not its target. A dangling link is therefore not Missing: it
  // fails to open below and gives Failed, and the callers leave it alone instead of starting a new
  // file.
  if (!fs::exists(fs::symlink_status(path, ec))) return Read::Missing;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Read::Failed;
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file sets the fail bit on `text`, not on `in`, so it still counts as Ok with empty
  // content.
  if (in.bad()) return Read::Failed;
  out = text.str();
  return Read::Ok;
}

std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\v' || s[a] == '\f')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\v' || s[b - 1] == '\f')) --b;
  return std::string(s.substr(a, b - a));
}

// Accepts the server's table and its subtables: "[mcp_servers.quorins.env]" matches,
// "[mcp_servers.quorins2]" does not. A header with a trailing comment, "[mcp_servers.quorins] #
// mine", does not match either; defined_otherwise then finds it and the file is refused.
bool is_own_header(std::string_view trimmed) {
  constexpr std::string_view head = "[mcp_servers.quorins";
  if (trimmed == "[mcp_servers.quorins]") return true;
  return trimmed.size() > head.size() + 1 && trimmed.substr(0, head.size()) == head && trimmed[head.size()] == '.';
}

// ----- a small reader of TOML keys, enough to see where a line puts its value

void skip_blank(std::string_view s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

// One key part: bare, "basic" or 'literal'. Escapes in basic keys are kept as written, which
// only matters for keys that spell quorins with escapes; those count as other keys.
std::optional<std::string> key_part(std::string_view s, size_t& i) {
  // `i` moves past the part only on success; on failure it stays where it was.
  if (i >= s.size()) return std::nullopt;
  if (s[i] == '"' || s[i] == '\'') {
    const char q = s[i];
    std::string out;
    for (size_t j = i + 1; j < s.size(); ++j) {
      // The escaped character is taken together with its backslash, so an escaped quote does not
      // end the key.
      if (q == '"' && s[j] == '\\') {
        if (j + 1 >= s.size()) return std::nullopt;
        out.push_back(s[j]);
        out.push_back(s[++j]);
        continue;
      }
      if (s[j] == q) {
        i = j + 1;
        return out;
      }
      out.push_back(s[j]);
    }
    return std::nullopt;
  }
  size_t j = i;
  while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_' || s[j] == '-')) ++j;
  if (j == i) return std::nullopt;
  std::string out(s.substr(i, j - i));
  i = j;
  return out;
}

// A dotted key from `i`, stopping before the first character that is not part of it.
std::optional<std::vector<std::string>> dotted_key(std::string_view s, size_t& i) {
  // For `mcp_servers . "quorins" = {` this gives two parts and leaves `i` at the equals sign,
  // which is what the caller tests next. On failure `i` may already have moved.
  std::vector<std::string> parts;
  for (;;) {
    skip_blank(s, i);
    auto part = key_part(s, i);
    if (!part) return std::nullopt;
    parts.push_back(std::move(*part));
    skip_blank(s, i);
    if (i < s.size() && s[i] == '.') {
      ++i;
      continue;
    }
    return parts;
  }
}

// An equal key counts as starting with the prefix; a shorter one never does, which also keeps
// key[k] within range.
bool starts_with(const std::vector<std::string>& key, const std::vector<std::string>& prefix) {
  if (key.size() < prefix.size()) return false;
  for (size_t k = 0; k < prefix.size(); ++k)
    if (key[k] != prefix[k]) return false;
  return true;
}

// Whether the kept lines give the server a value the app's own table cannot replace: an
// inline table or dotted keys for mcp_servers.quorins, a table header written another way
// ([mcp_servers."quorins"]), or mcp_servers itself as an inline table. A block added after
// them would define the key twice, and Codex would refuse the whole file.
bool defined_otherwise(const std::vector<std::string>& kept) {
  const std::vector<std::string> servers{"mcp_servers"}, ours{"mcp_servers", "quorins"};
  // The key of the header last seen. Keys below a header are relative to it: under [mcp_servers],
  // the line `quorins.command = "x"` becomes mcp_servers.quorins.command and is caught.
  std::vector<std::string> table;
  for (const auto& line : kept) {
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    size_t i = 0;
    if (t[0] == '[') {
      i = (t.size() > 1 && t[1] == '[') ? 2 : 1;
      auto key = dotted_key(t, i);
      if (!key) {
        // Without this, keys below an unreadable header would be credited to the table before it.
        table.clear();
        continue;
      }
      if (starts_with(*key, ours)) return true;
      table = std::move(*key);
      continue;
    }
    auto key = dotted_key(t, i);
    // Passes over lines that set nothing, such as the inner lines of an array: `"a", "b",` reads
    // as the key a, followed by a comma instead of an equals sign.
    if (!key || i >= t.size() || t[i] != '=') continue;
    std::vector<std::string> full = table;
    full.insert(full.end(), key->begin(), key->end());
    // mcp_servers has to match exactly, since only giving it a value as a whole closes it to new
    // tables; mcp_servers.other.command is harmless.
    if (full == servers || starts_with(full, ours)) return true;
  }
  return false;
}

}  // namespace

Places places_from_environment() {
  Places p;
  p.profile = env_path("HOME");
  p.config = env_path("XDG_CONFIG_HOME");
  // The order matters: the later places build on profile and config. With only HOME=/home/a set,
  // the Claude folder looked for is /home/a/.config/Claude.
  if (!p.config && p.profile) p.config = *p.profile / ".config";
  p.codex_home = env_path("CODEX_HOME");
  if (!p.codex_home && p.profile) p.codex_home = *p.profile / ".codex";
  if (p.profile) p.gemini_dir = *p.profile / ".gemini";
  if (p.config) {
    std::error_code ec;
    const fs::path claude = *p.config / "Claude";
    if (fs::exists(claude, ec)) p.claude_desktop_dir = claude;
  }
  return p;
}

ExePath exe_path_string() {
  std::error_code ec;
  // Linux keeps this link pointing at the running program's file, so the answer does not depend on
  // argv or the working folder.
  const fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {{}, ec.message()};
  return {utf8_valid(p.string()), {}};
}

// Edits by line, not through a TOML parser, so other tables, comments and their order survive. The
// app's own tables are dropped and a fresh block goes at the end; a missing file becomes just that
// block. Line ends come out as plain newlines.
std::optional<std::string> add_codex_server(const fs::path& path, const std::string& exe) {
  std::string text;
  const Read r = read_file(path, text);
  // utf8_valid replaces invalid bytes, so a difference means that writing the text back could
  // alter the person's data.
  if (r == Read::Failed || (r == Read::Ok && utf8_valid(text) != text)) return std::string(kCantRead);

  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(at, nl - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    at = nl + 1;
  }
  std::vector<std::string> kept;
  bool skipping = false;
  for (auto& line : lines) {
    const std::string t = trim(line);
    // Tested before the skipping state, so a subtable following the main table is dropped as well.
    if (is_own_header(t)) {
      skipping = true;
      continue;
    }
    if (skipping) {
      // Everything up to the next line that starts with a bracket belongs to the dropped table,
      // comments and blank lines included.
      if (t.empty() || t[0] != '[') continue;
      skipping = false;
    }
    kept.push_back(std::move(line));
  }
  // Must run on the kept lines: the block from an earlier connect is gone by now and cannot cause
  // a refusal.
  if (defined_otherwise(kept)) return std::string(kCantRead);

  std::string out;
  for (const auto& line : kept) out += line + "\n";
  // Puts one blank line before the block, and adds none if there is one already, so repeated
  // connects don't pile them up. The size test comes first because substr would throw on a single
  // character.
  if (!out.empty() && (out.size() == 1 || out.substr(out.size() - 2) != "\n\n")) out += "\n";
  out += "[mcp_servers.quorins]\n";
  out += "command = " + json_quote(exe) + "\n";
  out += "args = [\"mcp\"]\n";

  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return ec.message();
  return write_config_file(path, out);
}

std::optional<std::string> add_json_server(const fs::path& path, const std::string& exe) {
  std::string text;
  const Read r = read_file(path, text);
  if (r == Read::Failed) return std::string(kLooksBroken);
  json doc = json::object();
  const bool blank = text.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
  if (r == Read::Ok && !blank) {
    // Byte order marks are not part of JSON, so they are stepped over before parsing.
    std::string_view body = text;
    while (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    auto parsed = parse_outside_json(body);
    if (!parsed || !parsed->is_object()) return std::string(kLooksBroken);
    doc = std::move(*parsed);
  }
  // An absent key is created as null, which the next line turns into an object, as it does any
  // other non-object value. `servers` refers into `doc`, so the entry lands in what is written.
  json& servers = doc["mcpServers"];
  if (!servers.is_object()) servers = json::object();
  servers["quorins"] = json{{"command", exe}, {"args", json::array({"mcp"})}};

  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return ec.message();
  return write_config_file(path, write_json_pretty(doc));
}

// The same entry that add_json_server writes, so a pasted setup starts the same command.
std::string agent_setup_text(const std::string& exe) {
  return write_json_pretty(
      json{{"mcpServers", {{"quorins", {{"command", exe}, {"args", json::array({"mcp"})}}}}}});
}

std::string connect_note(const std::string& exe) {
  return "Please connect Quorins (my desktop robot) to you as an MCP server. It's a local stdio server named "
         "\"quorins\": command " +
         json_quote(exe) +
         ", args [\"mcp\"]. Add it to your MCP settings, leave everything else as it is, then tell me if I "
         "need to start a new chat to use it.";
}

Said connect_agent_app(std::string_view kind, const std::string& exe, const Places& places,
                       std::chrono::milliseconds limit) {
  // The earlier entry is removed first so that add can set the current path; that result is
  // ignored because there may be nothing to remove. Each run has its own limit, so the two
  // together can take twice `limit`.
  if (kind == "claude-code") {
    (void)run_found_program("claude", {"mcp", "remove", "--scope", "user", "quorins"}, limit);
    // The "--" ends the options of claude itself; what follows is the server's command line.
    if (!run_found_program("claude", {"mcp", "add", "--scope", "user", "quorins", "--", exe, "mcp"}, limit).succeeded())
      return {false, not_here("Claude Code")};
    return {true, "New Claude Code chats can use your bot."};
  }
  if (kind == "codex") {
    // app_available can say yes from the program alone, so the second test guards the dereference.
    // If the folder is known but not there yet, add_codex_server creates it.
    if (!app_available(places.codex_home, "codex", limit) || !places.codex_home) return {false, not_here("OpenAI Codex")};
    if (auto f = add_codex_server(*places.codex_home / "config.toml", exe)) return {false, "OpenAI Codex: " + *f + "."};
    return {true, "New Codex chats can use your bot."};
  }
  if (kind == "gemini") {
    if (!app_available(places.gemini_dir, "gemini", limit) || !places.gemini_dir) return {false, not_here("Gemini CLI")};
    if (auto f = add_json_server(*places.gemini_dir / "settings.json", exe)) return {false, "Gemini CLI: " + *f + "."};
    return {true, "New Gemini CLI chats can use your bot."};
  }
  if (kind == "claude-desktop") {
    // The folder is the only sign used here; no program is started.
    if (!places.claude_desktop_dir) return {false, not_here("Claude Desktop")};
    if (auto f = add_json_server(*places.claude_desktop_dir / "claude_desktop_config.json", exe))
      return {false, "Claude Desktop: " + *f + "."};
    return {true, "Quit and reopen Claude Desktop to use your bot."};
  }
  return {false, kUnknownAgent};
}

Said connect_agent(std::string_view kind, const std::string& exe, const Places& places, std::chrono::milliseconds limit) {
  if (kind != "all") {
    Said one = connect_agent_app(kind, exe, places, limit);
    if (one.ok) one.text = "Connected! " + one.text;
    return one;
  }
  const std::pair<const char*, const char*> apps[] = {
      {"claude-code", "Claude Code"}, {"claude-desktop", "Claude Desktop"}, {"gemini", "Gemini CLI"}, {"codex", "OpenAI Codex"}};
  std::vector<std::string> names;
  bool desktop = false;
  for (const auto& [k, name] : apps) {
    // With "all", the reason for a failure is dropped: an app whose settings were refused is just
    // not named.
    if (!connect_agent_app(k, exe, places, limit).ok) continue;
    names.push_back(name);
    desktop = desktop || std::string_view(k) == "claude-desktop";
  }
  if (names.empty()) return {false, kNothingFound};
  std::string list = names.back();
  if (names.size() > 1) {
    list.clear();
    // Three names give "A, B and C", two give "A and B".
    for (size_t i = 0; i + 1 < names.size(); ++i) list += (i ? ", " : "") + names[i];
    list += " and " + names.back();
  }
  return {true, "Connected to " + list + "!" + (desktop ? " Reopen Claude Desktop to use it there." : "")};
}

}  // namespace q::aiapps
