// XDG user folders: "$XDG_CONFIG_HOME/user-dirs.dirs" names them (often in the person's own
// language); a folder the file does not name falls back to its English name under home.
#include "platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace q::platform {

namespace {

std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || v[0] != '/') return std::nullopt;
  return fs::path(v);
}

// The value of `key` in a user-dirs.dirs text, or none. Accepted forms, as the desktop writes
// them: KEY="$HOME/sub" or KEY="$HOME" or KEY="/absolute"; a backslash escapes the next char.
std::optional<fs::path> parse_user_dirs(std::istream& in, const std::string& key, const fs::path& home) {
  std::optional<fs::path> found;
  std::string line;
  while (std::getline(in, line)) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] == '#') continue;
    if (line.compare(i, key.size(), key) != 0) continue;
    i += key.size();
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] != '=') continue;
    ++i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] != '"') continue;
    ++i;
    bool relative = false;
    if (line.compare(i, 5, "$HOME") == 0 && (i + 5 < line.size()) && (line[i + 5] == '/' || line[i + 5] == '"')) {
      relative = true;
      i += 5;
    } else if (i >= line.size() || line[i] != '/') {
      continue;
    }
    std::string value;
    bool closed = false;
    for (; i < line.size(); ++i) {
      if (line[i] == '"') {
        closed = true;
        break;
      }
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      value.push_back(line[i]);
    }
    if (!closed) continue;
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    if (relative) {
      while (!value.empty() && value.front() == '/') value.erase(0, 1);
      found = value.empty() ? home : home / value;
    } else {
      found = fs::path(value);
    }
    // The last line of a key wins, as in the desktop's own reader.
  }
  return found;
}

}  // namespace

std::optional<fs::path> home_folder() {
  if (auto h = env_path("HOME")) return h;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* out = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir &&
      out->pw_dir[0] == '/')
    return fs::path(out->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> known_folder(KnownFolder kind) {
  const auto home = home_folder();
  if (!home) return std::nullopt;
  const char* key = "";
  const char* fallback = "";
  switch (kind) {
    case KnownFolder::Pictures: key = "XDG_PICTURES_DIR", fallback = "Pictures"; break;
    case KnownFolder::Documents: key = "XDG_DOCUMENTS_DIR", fallback = "Documents"; break;
    case KnownFolder::Downloads: key = "XDG_DOWNLOAD_DIR", fallback = "Downloads"; break;
  }
  const fs::path config = env_path("XDG_CONFIG_HOME").value_or(*home / ".config");
  std::ifstream in(config / "user-dirs.dirs");
  if (in) {
    if (auto p = parse_user_dirs(in, key, *home)) return p;
  }
  return *home / fallback;
}

}  // namespace q::platform
