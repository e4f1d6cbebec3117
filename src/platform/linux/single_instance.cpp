// The lock is an flock on a file in the person's runtime folder, so it is per login and goes
// away with the process however it ends.
#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace q::platform {
namespace fs = std::filesystem;

std::optional<fs::path> single_instance_lock_path() {
  constexpr const char* name = "com.tallowmere.quorins";
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/')
    return fs::path(run) / (std::string(name) + ".lock");
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return std::nullopt;
  return tmp / (std::string(name) + "-" + std::to_string(::getuid()) + ".lock");
}

InstanceLock take_single_instance_lock() {
  const auto path = single_instance_lock_path();
  if (!path) return InstanceLock::Unavailable;
  // Close-on-exec: a child that outlives the app (a browser, a job) must not keep the lock.
  const int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return InstanceLock::Unavailable;
  struct stat st {};
  // In a shared temp folder someone else's file of that name must not decide for us.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    ::close(fd);
    return InstanceLock::Unavailable;
  }
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceLock::Taken;  // fd stays open for good
    if (errno == EINTR) continue;
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held ? InstanceLock::HeldElsewhere : InstanceLock::Unavailable;
  }
}

}  // namespace q::platform
