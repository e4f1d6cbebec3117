// Linux (X11) implementation of the platform interface.
#include <glib.h>
#include <sys/random.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/paths.h"
#include "platform/platform.h"
#include "shell/config.h"

namespace q::platform {

namespace {

struct Conn {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  Conn() {
    int n = 0;
    c = xcb_connect(nullptr, &n);
    if (xcb_connection_has_error(c)) return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < n && it.rem; ++i) xcb_screen_next(&it);
    screen = it.rem ? it.data : nullptr;
  }
  ~Conn() {
    if (c) xcb_disconnect(c);
  }
  bool ok() const { return c && !xcb_connection_has_error(c) && screen; }
};

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr);
  if (!r) return XCB_ATOM_NONE;
  xcb_atom_t a = r->atom;
  std::free(r);
  return a;
}

// The work area of the current desktop, if the window manager publishes one.
std::optional<Rect> work_area(xcb_connection_t* c, xcb_window_t root) {
  const xcb_atom_t wa = atom(c, "_NET_WORKAREA"), cur = atom(c, "_NET_CURRENT_DESKTOP");
  if (wa == XCB_ATOM_NONE) return std::nullopt;
  uint32_t desktop = 0;
  if (cur != XCB_ATOM_NONE) {
    auto r = xcb_get_property_reply(c, xcb_get_property(c, 0, root, cur, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    if (r && xcb_get_property_value_length(r) >= 4) desktop = *static_cast<uint32_t*>(xcb_get_property_value(r));
    std::free(r);
  }
  auto r = xcb_get_property_reply(c, xcb_get_property(c, 0, root, wa, XCB_ATOM_CARDINAL, desktop * 4, 4), nullptr);
  std::optional<Rect> out;
  if (r && xcb_get_property_value_length(r) >= 16) {
    auto* v = static_cast<uint32_t*>(xcb_get_property_value(r));
    out = Rect{int32_t(v[0]), int32_t(v[1]), v[2], v[3]};
  }
  std::free(r);
  return out;
}

Rect intersect(const Rect& a, const Rect& b) {
  const int64_t x0 = std::max<int64_t>(a.x, b.x), y0 = std::max<int64_t>(a.y, b.y);
  const int64_t x1 = std::min<int64_t>(int64_t(a.x) + a.w, int64_t(b.x) + b.w);
  const int64_t y1 = std::min<int64_t>(int64_t(a.y) + a.h, int64_t(b.y) + b.h);
  if (x1 <= x0 || y1 <= y0) return a;  // a work area elsewhere says nothing about this monitor
  return Rect{int32_t(x0), int32_t(y0), uint32_t(x1 - x0), uint32_t(y1 - y0)};
}

std::optional<std::filesystem::path> under(const char* xdg_var, const char* home_rel) {
  const char* v = std::getenv(xdg_var);
  if (v && *v == '/') return std::filesystem::path(v) / std::string(shell::app_info().identifier);
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return std::nullopt;
  return std::filesystem::path(home) / home_rel / std::string(shell::app_info().identifier);
}

std::optional<std::filesystem::path> special(GUserDirectory which, const char* fallback) {
  if (const char* d = g_get_user_special_dir(which); d && *d == '/') return std::filesystem::path(d);
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return std::nullopt;
  return std::filesystem::path(home) / fallback;
}

}  // namespace

MonitorList monitors() {
  MonitorList out;
  Conn conn;
  if (!conn.ok()) {
    out.error = "cannot reach the display";
    return out;
  }
  const xcb_window_t root = conn.screen->root;
  auto reply = xcb_randr_get_monitors_reply(conn.c, xcb_randr_get_monitors(conn.c, root, 1), nullptr);
  const auto work = work_area(conn.c, root);
  if (reply) {
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem; xcb_randr_monitor_info_next(&it)) {
      Monitor m;
      m.bounds = Rect{it.data->x, it.data->y, it.data->width, it.data->height};
      m.primary = it.data->primary;
      auto nr = xcb_get_atom_name_reply(conn.c, xcb_get_atom_name(conn.c, it.data->name), nullptr);
      if (nr) {
        m.name.assign(xcb_get_atom_name_name(nr), size_t(xcb_get_atom_name_name_length(nr)));
        std::free(nr);
      }
      m.work = work ? intersect(m.bounds, *work) : m.bounds;
      out.monitors.push_back(std::move(m));
    }
    std::free(reply);
  }
  if (out.monitors.empty()) {
    // No RandR monitors: the whole screen is the one monitor.
    Monitor m;
    m.name = "screen";
    m.bounds = Rect{0, 0, conn.screen->width_in_pixels, conn.screen->height_in_pixels};
    m.work = work ? intersect(m.bounds, *work) : m.bounds;
    m.primary = true;
    out.monitors.push_back(m);
  }
  bool any_primary = false;
  for (const auto& m : out.monitors) any_primary = any_primary || m.primary;
  if (!any_primary) out.monitors.front().primary = true;
  return out;
}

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
  std::string text = err ? err->message : "cannot start the browser";
  if (err) g_error_free(err);
  return text;
}

// One rule for the local data folder, so web storage, memory and safe always agree.
std::optional<std::filesystem::path> app_local_data_dir() {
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

std::string random_hex(size_t count) {
  std::string raw(count, '\0');
  size_t got = 0;
  while (got < count) {
    const ssize_t n = getrandom(raw.data() + got, count - got, 0);
    if (n > 0) got += size_t(n);
  }
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) out += digits[c >> 4], out += digits[c & 15];
  return out;
}

void end_process(int code) {
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace q::platform
