// xdg-open is started directly (no shell) with its output going nowhere; the file manager is
// asked over the session bus (org.freedesktop.FileManager1.ShowItems).
#include "platform/desktop.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"

extern char** environ;

namespace fs = std::filesystem;

namespace q::platform {

namespace {

// Starts the program found on PATH and reaps it in the background. Answers the start failure.
std::optional<std::string> spawn_detached(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);  // ignored in this process; the child gets it back
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return errno_text(rc);
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return std::nullopt;
}

// A private connection to the session bus, or null. Never starts a bus of its own.
GDBusConnection* session_bus() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return nullptr;
  GDBusConnection* conn = nullptr;
  if (!g_str_has_prefix(address, "autolaunch:")) {
    conn = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  g_free(address);
  return conn;
}

void drop_bus(GDBusConnection* conn) {
  g_dbus_connection_close_sync(conn, nullptr, nullptr);
  g_object_unref(conn);
}

constexpr const char* kFileManager = "org.freedesktop.FileManager1";

// Whether a file manager runs on the bus or the bus can start one.
bool file_manager_reachable(GDBusConnection* conn) {
  auto ask = [&](const char* method, GVariant* params) -> GVariant* {
    return g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  };
  bool found = false;
  if (GVariant* r = ask("NameHasOwner", g_variant_new("(s)", kFileManager))) {
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    found = owned;
    g_variant_unref(r);
  }
  if (found) return true;
  if (GVariant* r = ask("ListActivatableNames", nullptr)) {
    GVariantIter* it = nullptr;
    const gchar* name = nullptr;
    g_variant_get(r, "(as)", &it);
    while (g_variant_iter_loop(it, "&s", &name))
      if (std::strcmp(name, kFileManager) == 0) found = true;
    g_variant_iter_free(it);
    g_variant_unref(r);
  }
  return found;
}

}  // namespace

std::optional<std::string> open_with_default_app(const fs::path& path) {
  return spawn_detached({"xdg-open", path.string()});
}

std::optional<std::string> show_in_file_manager(const fs::path& path) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : path;
  GDBusConnection* conn = session_bus();
  if (!conn) return open_with_default_app(folder);
  if (!file_manager_reachable(conn)) {
    drop_bus(conn);
    return open_with_default_app(folder);
  }
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) {
    drop_bus(conn);
    return open_with_default_app(folder);
  }
  // The file manager may first have to start: wait for it away from the caller's thread.
  std::thread([conn, uri, folder] {
    const gchar* uris[] = {uri, nullptr};
    GVariant* r = g_dbus_connection_call_sync(
        conn, kFileManager, "/org/freedesktop/FileManager1", kFileManager, "ShowItems",
        g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
    if (r)
      g_variant_unref(r);
    else
      open_with_default_app(folder);
    g_free(uri);
    drop_bus(conn);
  }).detach();
  return std::nullopt;
}

}  // namespace q::platform
