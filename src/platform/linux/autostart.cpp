// Autostart on Linux: "quorins.desktop" in the person's XDG autostart folder.
#include "platform/autostart.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

#include "common/files.h"
#include "platform/linux/desktop_entry.h"

namespace q::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileName = "quorins.desktop";

// A carriage return is stripped at the end only, so a file with CRLF line ends reads like one with
// plain newlines.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The keys of the [Desktop Entry] group with their values, in file order.
std::vector<std::pair<std::string, std::string>> main_group(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  bool in_group = false;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Another group's header ends the collecting, so a "Hidden" key under some other group is
      // not taken for the entry's own.
      in_group = line == "[Desktop Entry]";
      continue;
    }
    // Split at the first "=", so a value may hold more of them: "Exec=/a --x=1" gives the key
    // "Exec" and the value "/a --x=1".
    const size_t eq = line.find('=');
    if (!in_group || eq == std::string_view::npos) continue;
    out.emplace_back(std::string(trim(line.substr(0, eq))), std::string(trim(line.substr(eq + 1))));
  }
  return out;
}

bool is_true(std::string_view v) { return v == "true" || v == "1"; }
bool is_false(std::string_view v) { return v == "false" || v == "0"; }

struct Marks {
  bool hidden = false;
  bool gnome_off = false;
};
// Each occurrence of a key overwrites the mark, so the last one counts: "Hidden=true" followed by
// "Hidden=false" leaves it unset. Values are compared exactly; "True" does not hide the entry.
Marks disabling_marks(std::string_view text) {
  Marks m;
  for (const auto& [key, value] : main_group(text)) {
    if (key == "Hidden") m.hidden = is_true(value);
    if (key == "X-GNOME-Autostart-enabled") m.gnome_off = is_false(value);
  }
  return m;
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One read-modify-write of the entry at a time.
std::mutex& entry_mutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

std::optional<std::string> autostart_entry(std::string_view exe_path, std::string_view previous) {
  if (exe_path.empty() || !desktop_entry::line_safe(exe_path)) return std::nullopt;
  // Only the two marks are carried over, in one fixed spelling ("Hidden=1" comes back as
  // "Hidden=true"); other keys of the old entry are dropped.
  const Marks keep = disabling_marks(previous);
  std::string text = "[Desktop Entry]\nType=Application\nName=Quorins\nExec=";
  text += desktop_entry::exec_argument(exe_path);
  text += " --startup\nTerminal=false\n";
  if (keep.hidden) text += "Hidden=true\n";
  if (keep.gnome_off) text += "X-GNOME-Autostart-enabled=false\n";
  return text;
}

// Text without marks, even empty text, counts as enabled, so a caller must check separately that
// the entry exists.
bool autostart_entry_enabled(std::string_view text) {
  const Marks m = disabling_marks(text);
  return !m.hidden && !m.gnome_off;
}

bool start_with_session(std::optional<bool> on) {
  const auto home = desktop_entry::config_home();
  if (!home) return false;
  const fs::path folder = *home / "autostart";
  const fs::path file = folder / kFileName;
  std::lock_guard lk(entry_mutex());
  std::error_code ec;
  // An empty `on` equals neither true nor false, so both branches are skipped and the entry is
  // only read.
  if (on == true) {
    const auto exe = desktop_entry::own_exe_path();
    if (exe) {
      // A path no entry can carry writes nothing; an older entry would start another path.
      const auto text = autostart_entry(*exe, read_text(file).value_or(""));
      if (!text) return false;
      fs::create_directories(folder, ec);
      write_atomic(file, *text, 0644);
    }
  } else if (on == false) {
    // The marks go with the file: turning it off and on again writes an entry without them.
    fs::remove(file, ec);
  }
  // Read back under the same lock, so the answer follows what is on disk and not what was asked.
  // Turning on an entry marked "X-GNOME-Autostart-enabled=false" rewrites it and still answers
  // false.
  const auto now = read_text(file);
  return now && autostart_entry_enabled(*now);
}

}  // namespace q::platform
