// Monitors from RandR's monitor list, which also holds virtual monitors (xrandr --setmonitor)
// that GDK does not report. Work areas come from the window manager's _NET_WORKAREA.
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/monitors.h"

namespace q::platform {
namespace {

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T>
Reply<T> own(T* p) {
  return Reply<T>(p, &std::free);
}

struct Conn {
  xcb_connection_t* c;
  explicit Conn(const char* display) : c(xcb_connect(display, nullptr)) {}
  ~Conn() { xcb_disconnect(c); }
};

// The session's display, one connection per thread kept for the next reading: the cursor
// watch reads the monitors every few seconds, and a new connection costs more than the reading.
xcb_connection_t* session_connection() {
  thread_local std::unique_ptr<Conn> kept;
  if (!kept || xcb_connection_has_error(kept->c)) kept = std::make_unique<Conn>(nullptr);
  // Errors of earlier readings wait as events; nothing else is selected on it.
  while (xcb_generic_event_t* e = xcb_poll_for_event(kept->c)) std::free(e);
  return kept->c;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto r = own(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::vector<uint32_t> cardinals(xcb_connection_t* c, xcb_window_t root, const char* name) {
  const xcb_atom_t a = atom(c, name);
  if (a == XCB_ATOM_NONE) return {};
  auto r = own(xcb_get_property_reply(c, xcb_get_property(c, 0, root, a, XCB_ATOM_CARDINAL, 0, 1024), nullptr));
  if (!r || r->format != 32) return {};
  const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
  return std::vector<uint32_t>(v, v + xcb_get_property_value_length(r.get()) / 4);
}

double scale_from_env() {
  if (const char* s = std::getenv("GDK_SCALE")) {
    const int v = std::atoi(s);
    if (v >= 1) return v;
  }
  return 1.0;
}

// The work area is the monitor less what the window manager keeps for panels; with no window
// manager (or no overlap) it is the whole monitor.
void set_work_area(MonitorRecord& m, const std::vector<uint32_t>& area) {
  m.work_x = m.x, m.work_y = m.y, m.work_w = m.width, m.work_h = m.height;
  if (area.size() < 4) return;
  const int64_t l = std::max<int64_t>(m.x, int32_t(area[0])), t = std::max<int64_t>(m.y, int32_t(area[1]));
  const int64_t r = std::min<int64_t>(int64_t{m.x} + m.width, int64_t{int32_t(area[0])} + area[2]);
  const int64_t b = std::min<int64_t>(int64_t{m.y} + m.height, int64_t{int32_t(area[1])} + area[3]);
  if (r <= l || b <= t) return;
  m.work_x = static_cast<int32_t>(l), m.work_y = static_cast<int32_t>(t);
  m.work_w = static_cast<uint32_t>(r - l), m.work_h = static_cast<uint32_t>(b - t);
}

}  // namespace

std::variant<DisplayMonitors, std::string> read_monitors(const char* display) {
  std::unique_ptr<Conn> own_conn;
  if (display) own_conn = std::make_unique<Conn>(display);
  xcb_connection_t* c = own_conn ? own_conn->c : session_connection();
  if (xcb_connection_has_error(c)) return std::string("can't open the display");
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  if (!screen) return std::string("the display has no screen");
  const xcb_window_t root = screen->root;

  std::vector<uint32_t> area = cardinals(c, root, "_NET_WORKAREA");
  const auto desktop = cardinals(c, root, "_NET_CURRENT_DESKTOP");
  if (!desktop.empty() && area.size() >= (size_t{desktop[0]} + 1) * 4)
    area.erase(area.begin(), area.begin() + desktop[0] * 4);
  const double scale = scale_from_env();

  DisplayMonitors list;
  const auto* ext = xcb_get_extension_data(c, &xcb_randr_id);
  Reply<xcb_randr_get_monitors_reply_t> mons(nullptr, &std::free);
  if (ext && ext->present) {
    auto ver = own(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    if (ver && (ver->major_version > 1 || ver->minor_version >= 5))
      mons = own(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
  }
  if (mons) {
    std::vector<xcb_get_atom_name_cookie_t> names;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(mons.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
      const xcb_randr_monitor_info_t* info = it.data;
      MonitorRecord m;
      m.x = info->x, m.y = info->y, m.width = info->width, m.height = info->height;
      m.scale = scale;
      set_work_area(m, area);
      if (info->primary && !list.primary) list.primary = list.monitors.size();
      list.monitors.push_back(m);
      names.push_back(xcb_get_atom_name(c, info->name));
    }
    for (size_t i = 0; i < names.size(); ++i) {
      auto n = own(xcb_get_atom_name_reply(c, names[i], nullptr));
      if (n) list.monitors[i].name = std::string(xcb_get_atom_name_name(n.get()), xcb_get_atom_name_name_length(n.get()));
    }
  }
  if (list.monitors.empty()) {
    // No monitor list from RandR: the whole screen is the one monitor.
    MonitorRecord m;
    m.width = screen->width_in_pixels, m.height = screen->height_in_pixels;
    m.scale = scale;
    set_work_area(m, area);
    list.monitors.push_back(m);
  }
  if (!list.primary) list.primary = 0;  // X without a chosen primary: the first one leads
  return list;
}

}  // namespace q::platform
