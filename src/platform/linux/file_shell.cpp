#include "platform/file_shell.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

extern char** environ;

namespace fs = std::filesystem;

namespace q::platform {

namespace {

std::mutex& hook_mutex() {
  static auto* mu = new std::mutex();
  return *mu;
}
FreeSpaceHook& hook_slot() {
  static auto* hook = new FreeSpaceHook();
  return *hook;
}

std::string os_error_text(int err) {
  return std::error_code(err, std::system_category()).message() + " (os error " + std::to_string(err) + ")";
}

// Starts a program with its arguments, output to /dev/null, and reaps it on a thread of its
// own so that nothing waits for it.
std::optional<std::string> start_detached(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return os_error_text(rc);
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return std::nullopt;
}

}  // namespace

void set_free_space_hook(FreeSpaceHook hook) {
  std::lock_guard lk(hook_mutex());
  hook_slot() = std::move(hook);
}

std::optional<uint64_t> free_space(const fs::path& path) {
  {
    std::lock_guard lk(hook_mutex());
    if (hook_slot()) return hook_slot()(path);
  }
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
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

std::optional<std::string> open_folder(const fs::path& folder) {
  return start_detached({"xdg-open", folder.string()});
}

std::optional<std::string> show_in_folder(const fs::path& file) {
  // The file manager's own interface selects the file; without one, open its folder.
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (bus) {
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (uri) {
      const gchar* uris[] = {uri, nullptr};
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      g_free(uri);
      if (reply) {
        g_variant_unref(reply);
        g_object_unref(bus);
        return std::nullopt;
      }
    }
    g_object_unref(bus);
  } else if (err) {
    g_error_free(err);
  }
  return open_folder(file.parent_path());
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
