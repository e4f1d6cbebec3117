// Linux has no sharing modes, so "another program holds it open" is read from /proc: the open
// descriptors of every process this account may look at.
#include "platform/file_use.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace q::platform {

namespace {

bool all_digits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

bool holds(const std::string& pid, dev_t dev, ino_t ino) {
  const std::string fd_dir = "/proc/" + pid + "/fd";
  DIR* d = ::opendir(fd_dir.c_str());
  if (!d) return false;  // another account's process, or gone
  bool found = false;
  const int dfd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    if (!all_digits(e->d_name)) continue;
    struct stat st {};
    // stat follows the descriptor's link to the open file itself.
    if (::fstatat(dfd, e->d_name, &st, 0) == 0 && st.st_dev == dev && st.st_ino == ino) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

bool file_open_elsewhere(const std::filesystem::path& path) {
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) return false;
  const std::string self = std::to_string(::getpid());
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (dirent* e = ::readdir(proc)) {
    if (!all_digits(e->d_name) || self == e->d_name) continue;
    if (holds(e->d_name, target.st_dev, target.st_ino)) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

}  // namespace q::platform
