// Not the shared /tmp: other users could guess the names there and put links in the way.
#include "platform/temp_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/known_folders.h"

namespace fs = std::filesystem;

namespace q::platform {

namespace {

std::optional<fs::path> env_dir(const char* name) {
  const char* v = std::getenv(name);
  if (!v || v[0] != '/') return std::nullopt;
  return fs::path(v);
}

// Makes `dir` (one level) and checks it is ours alone; tightens its mode when needed.
bool ensure_private(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

std::optional<fs::path> under(const fs::path& base) {
  std::error_code ec;
  if (!fs::is_directory(base, ec)) {
    fs::create_directories(base, ec);
    if (ec) return std::nullopt;
  }
  const fs::path dir = base / "com.tallowmere.quorins";
  if (!ensure_private(dir)) return std::nullopt;
  const fs::path tmp = dir / "tmp";
  if (!ensure_private(tmp)) return std::nullopt;
  return tmp;
}

}  // namespace

std::optional<fs::path> private_temp_folder() {
  if (auto run = env_dir("XDG_RUNTIME_DIR")) {
    struct stat st {};
    if (::stat(run->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
      if (auto p = under(*run)) return p;
  }
  return private_disk_temp_folder();
}

std::optional<fs::path> private_disk_temp_folder() {
  std::optional<fs::path> cache = env_dir("XDG_CACHE_HOME");
  if (!cache) {
    auto home = home_folder();
    if (!home) return std::nullopt;
    cache = *home / ".cache";
  }
  return under(*cache);
}

}  // namespace q::platform
