// Linux (X11) implementation of the platform interface.
#include <glib.h>
#include <sys/random.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <variant>

#include "platform/monitors.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "shell/config.h"

namespace q::platform {

namespace {

// An X connection for the length of one call, closed by the destructor. Check ok() before using
// `screen`, which stays null if connecting failed or the screen number does not exist.
struct Conn {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  Conn() {
    int n = 0;
    c = xcb_connect(nullptr, &n);
    if (xcb_connection_has_error(c)) return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // `n` is the screen number taken from DISPLAY: ":0.1" gives 1, so the iterator moves once.
    for (int i = 0; i < n && it.rem; ++i) xcb_screen_next(&it);
    screen = it.rem ? it.data : nullptr;
  }
  ~Conn() {
    if (c) xcb_disconnect(c);
  }
  bool ok() const { return c && !xcb_connection_has_error(c) && screen; }
};

// A relative or unset variable falls back to `home_rel` under HOME. Unlike
// app_local_data_folder(), this does not consult the passwd entry, so without an absolute HOME the
// result is nullopt.
std::optional<std::filesystem::path> under(const char* xdg_var, const char* home_rel) {
  const char* v = std::getenv(xdg_var);
  if (v && *v == '/') return std::filesystem::path(v) / std::string(shell::app_info().identifier);
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return std::nullopt;
  return std::filesystem::path(home) / home_rel / std::string(shell::app_info().identifier);
}

// GLib's answer is used when it is an absolute path; otherwise the English folder name under HOME.
std::optional<std::filesystem::path> special(GUserDirectory which, const char* fallback) {
  if (const char* d = g_get_user_special_dir(which); d && *d == '/') return std::filesystem::path(d);
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return std::nullopt;
  return std::filesystem::path(home) / fallback;
}

}  // namespace

// The one monitor reader is RandR's (read_monitors); this is its shape for the shell.
MonitorList monitors() {
  MonitorList out;
  auto read = read_monitors();
  // The variant holds either an error text or the monitors. On error the list stays empty and
  // `error` is set.
  if (auto* err = std::get_if<std::string>(&read)) {
    out.error = *err;
    return out;
  }
  const auto& list = std::get<DisplayMonitors>(read);
  for (size_t i = 0; i < list.monitors.size(); ++i) {
    const MonitorRecord& r = list.monitors[i];
    Monitor m;
    m.name = r.name.value_or("screen");
    m.bounds = Rect{r.x, r.y, r.width, r.height};
    m.work = Rect{r.work_x, r.work_y, r.work_w, r.work_h};
    m.scale = r.scale;
    // `primary` is compared with the position in the list, so at most one monitor is marked.
    m.primary = list.primary == i;
    out.monitors.push_back(std::move(m));
  }
  return out;
}

// Gives root window coordinates, which span all monitors of the screen. `error` may be null when
// the caller does not want the reason.
std::optional<std::pair<double, double>> cursor_position(std::string* error) {
  Conn conn;
  if (!conn.ok()) {
    if (error) *error = "cannot reach the display";
    return std::nullopt;
  }
  auto r = xcb_query_pointer_reply(conn.c, xcb_query_pointer(conn.c, conn.screen->root), nullptr);
  if (!r) {
    if (error) *error = "cannot read the pointer";
    return std::nullopt;
  }
  std::pair<double, double> p{r->root_x, r->root_y};
  std::free(r);
  return p;
}

std::optional<std::string> open_in_browser(const std::string& url) {
  if (!(url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0 || url.rfind("mailto:", 0) == 0))
    return std::string("not a web address");
  // Started directly, without a shell, so nothing in the address is ever interpreted.
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
  GError* err = nullptr;
  const gboolean ok = g_spawn_async(nullptr, argv, nullptr,
                                    GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL),
                                    nullptr, nullptr, nullptr, &err);
  if (ok) return std::nullopt;
  // The message is copied before g_error_free releases the memory it points to.
  std::string text = err ? err->message : "cannot start the browser";
  if (err) g_error_free(err);
  return text;
}

// One rule for the local data folder, so web storage, memory and safe always agree.
std::optional<std::filesystem::path> app_local_data_dir() {
  // Turns the exception for a missing home folder into nullopt, the way the other folder functions
  // report it.
  try {
    return std::filesystem::path(app_local_data_folder());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}
std::optional<std::filesystem::path> app_roaming_dir() { return under("XDG_CONFIG_HOME", ".config"); }
std::optional<std::filesystem::path> app_cache_dir() { return under("XDG_CACHE_HOME", ".cache"); }
std::optional<std::filesystem::path> pictures_dir() { return special(G_USER_DIRECTORY_PICTURES, "Pictures"); }
std::optional<std::filesystem::path> documents_dir() { return special(G_USER_DIRECTORY_DOCUMENTS, "Documents"); }
std::optional<std::filesystem::path> downloads_dir() { return special(G_USER_DIRECTORY_DOWNLOAD, "Downloads"); }

// `count` is in bytes, so the text is twice as long: 16 bytes give 32 digits, and byte 0xA7
// becomes "a7".
std::string random_hex(size_t count) {
  std::string raw(count, '\0');
  size_t got = 0;
  while (got < count) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from `got` until the buffer is full.
    const ssize_t n = getrandom(raw.data() + got, count - got, 0);
    if (n > 0) got += size_t(n);
  }
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) out += digits[c >> 4], out += digits[c & 15];
  return out;
}

// _exit skips exit handlers and static destructors, and with them the usual flush, so stdio
// buffers are written out first.
void end_process(int code) {
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace q::platform
