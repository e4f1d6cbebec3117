// Disks and the session: free space, the Trash, staying awake.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace q::platform {

// Bytes the person may still write on the disk that holds `path`; none when it cannot be read.
std::optional<uint64_t> free_space(const std::filesystem::path& path);

// Tests replace the disk's answer here; an empty function restores the real one.
using FreeSpaceHook = std::function<std::optional<uint64_t>(const std::filesystem::path&)>;
void set_free_space_hook(FreeSpaceHook hook);

// Less than this is free on a nearly full disk.
inline constexpr uint64_t kNearlyFull = uint64_t{256} << 20;

// Whether the disk that holds `path` (or its nearest folder that exists) is nearly full; false
// when that cannot be read.
bool disk_nearly_full(const std::filesystem::path& path);

// The GL library keeps a shader cache whose index it writes through a memory mapping: on a full
// disk, the first drawing of a page kills its process. With the cache's disk nearly full, the
// cache is turned off for this process and the ones it starts; a setting of the person's own is
// left alone. Call before anything draws or starts a thread. True when it turned the cache off.
bool keep_gl_cache_off_a_full_disk();

// Moves a file or a folder (with everything in it) to the Trash. Answers the failure as
// {code, text}: code is the platform's number for the failure.
struct TrashFailure {
  int code = 0;
  std::string text;
};
std::optional<TrashFailure> move_to_trash(const std::filesystem::path& path);

// Keeps the computer from going to sleep for as long as it lives. Where the system offers no
// way to ask (no system bus), it does nothing.
class SleepGuard {
 public:
  explicit SleepGuard(const std::string& why);
  ~SleepGuard();
  SleepGuard(const SleepGuard&) = delete;
  SleepGuard& operator=(const SleepGuard&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace q::platform
