/*
 * Answers disk space questions, moves files to the trash and holds off system sleep. A
 * process-wide hook, guarded by a mutex, can replace the real free space figure, and the disk
 * checks all go through free_space, so they follow it too. SleepGuard ties a logind inhibitor to
 * its own lifetime through a file descriptor.
 */
#include "platform/file_shell.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

namespace fs = std::filesystem;

namespace q::platform {

namespace {

// Allocated once and never deleted, so it stays usable while other statics are destroyed at exit.
std::mutex& hook_mutex() {
  static auto* mu = new std::mutex();
  return *mu;
}
FreeSpaceHook& hook_slot() {
  static auto* hook = new FreeSpaceHook();
  return *hook;
}

}  // namespace

void set_free_space_hook(FreeSpaceHook hook) {
  std::lock_guard lk(hook_mutex());
  hook_slot() = std::move(hook);
}

std::optional<uint64_t> free_space(const fs::path& path) {
  {
    // The lock is held while the hook runs, so a hook must not call free_space or
    // set_free_space_hook itself.
    std::lock_guard lk(hook_mutex());
    if (hook_slot()) return hook_slot()(path);
  }
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // Blocks open to unprivileged users times the fragment size: 1000 blocks of 4096 bytes give
  // 4096000. Both are widened before multiplying.
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

bool disk_nearly_full(const fs::path& path) {
  std::error_code ec;
  // statvfs fails on a missing path, so the nearest existing parent is measured instead. An
  // unknown amount of space counts as not nearly full.
  fs::path p = path;
  while (!p.empty() && !fs::exists(p, ec) && p != p.parent_path()) p = p.parent_path();
  const auto free = free_space(p);
  return free && *free < kNearlyFull;
}

// True only when this call turned the cache off; a non-empty setting already present is left
// alone.
bool keep_gl_cache_off_a_full_disk() {
  const char* off = std::getenv("MESA_SHADER_CACHE_DISABLE");
  if (off && *off) return false;
  // Where the GL library puts its cache: its own setting, else the cache home.
  fs::path folder;
  if (const char* dir = std::getenv("MESA_SHADER_CACHE_DIR"); dir && *dir) folder = dir;
  else if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache) folder = cache;
  else if (const char* home = std::getenv("HOME"); home && *home) folder = fs::path(home) / ".cache";
  if (folder.empty() || !disk_nearly_full(folder)) return false;
  ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  return true;
}

std::optional<TrashFailure> move_to_trash(const fs::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* err = nullptr;
  const gboolean ok = g_file_trash(file, nullptr, &err);
  g_object_unref(file);
  if (ok) return std::nullopt;
  TrashFailure failure{err ? err->code : -1, err ? err->message : "unknown"};
  if (err) g_error_free(err);
  return failure;
}

SleepGuard::SleepGuard(const std::string& why) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
  if (!bus) {
    if (err) g_error_free(err);
    return;
  }
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", "sleep", "Quorins", why.c_str(), "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &fds, nullptr, nullptr);
  if (reply) {
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    // The reply holds an index into the descriptor list, not a descriptor. The call returns a
    // duplicate, which outlives the list released below.
    if (fds && index >= 0) fd_ = g_unix_fd_list_get(fds, index, nullptr);
    g_variant_unref(reply);
  }
  if (fds) g_object_unref(fds);
  g_object_unref(bus);
}

SleepGuard::~SleepGuard() {
  if (fd_ >= 0) ::close(fd_);  // closing the inhibitor's descriptor lets the system sleep again
}

}  // namespace q::platform
