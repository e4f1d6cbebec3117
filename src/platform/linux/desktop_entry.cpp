/*
 * Turns a program path into a quoted Exec argument and finds the per-user folders for such
 * entries. The functions share no state: a caller checks text with line_safe before exec_argument
 * quotes it, and the lookups report failure as an empty optional.
 */
#include "platform/linux/desktop_entry.h"

#include <cstdlib>
#include <system_error>

namespace q::platform::desktop_entry {
namespace fs = std::filesystem;

bool line_safe(std::string_view value) {
  // Read as unsigned, UTF-8 bytes from 0x80 up pass; a signed char would make them negative and so
  // below 0x20.
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

std::string exec_argument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  std::string out;
  // This pass also doubles the backslashes added above: $ became \$ and now \\$, while one
  // backslash in the input ends as four.
  for (char c : quoted) {
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::optional<std::string> own_exe_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p.string();
}

namespace {

std::optional<fs::path> xdg_home(const char* name, const char* under_home) {
  // A relative value is invalid by the XDG rules and would depend on the working folder.
  if (const char* x = std::getenv(name); x && *x == '/') return fs::path(x);
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / under_home;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> config_home() { return xdg_home("XDG_CONFIG_HOME", ".config"); }
std::optional<fs::path> data_home() { return xdg_home("XDG_DATA_HOME", ".local/share"); }

}  // namespace q::platform::desktop_entry
