/*
 * Builds the path of the app's per-user data folder as text, without creating it. An absolute
 * XDG_DATA_HOME is the base, else .local/share under the home folder, which comes from HOME or the
 * account's passwd entry. When neither gives an absolute home it throws std::runtime_error, so
 * callers must catch that.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace q::platform {

namespace {

constexpr const char* kAppId = "com.tallowmere.quorins";

std::string absolute_env(const char* name) {
  const char* v = std::getenv(name);
  // A relative value is invalid by the XDG rules and would depend on the working folder.
  return v && v[0] == '/' ? std::string(v) : std::string();
}

std::string home_dir() {
  std::string home = absolute_env("HOME");
  if (!home.empty()) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

}  // namespace

// Trailing slashes are trimmed from the base before joining, so "/data/" becomes "/data" plus one
// slash and the id.
std::string app_local_data_folder() {
  std::string base = absolute_env("XDG_DATA_HOME");
  if (base.empty()) {
    const std::string home = home_dir();
    if (home.empty()) throw std::runtime_error("The home folder could not be found.");
    base = home + "/.local/share";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/" + kAppId;
}

}  // namespace q::platform
