// The desktop as the window manager describes it (EWMH), read with xcb. Every request of one
// look is sent before the first answer is awaited, so a snapshot costs two round trips however
// many windows are open. Errors (a window that vanished mid-walk) come back with their request
// and only drop that window.
#include "platform/desktop_watch.h"

#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace q::platform {

namespace {

enum AtomId {
  kActiveWindow,
  kClientListStacking,
  kCurrentDesktop,
  kWmState,
  kWmStateHidden,
  kWmStateFullscreen,
  kWmDesktop,
  kWmPid,
  kWmWindowType,
  kWmWindowTypeDesktop,
  kFrameExtents,
  kGtkFrameExtents,
  kAtomCount
};

constexpr const char* kAtomNames[kAtomCount] = {
    "_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST_STACKING", "_NET_CURRENT_DESKTOP",
    "_NET_WM_STATE",      "_NET_WM_STATE_HIDDEN",      "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_DESKTOP",    "_NET_WM_PID",               "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_FRAME_EXTENTS", "_GTK_FRAME_EXTENTS"};

constexpr uint32_t kAllDesktops = 0xFFFFFFFFu;

// One X connection with the atoms this file uses.
struct Display {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = XCB_NONE;
  xcb_atom_t atoms[kAtomCount] = {};
  bool shape = false;

  explicit Display(const char* name) {
    int screen_no = 0;
    c = xcb_connect(name, &screen_no);
    if (xcb_connection_has_error(c)) return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return;
    root = it.data->root;
    xcb_intern_atom_cookie_t cookies[kAtomCount];
    for (int i = 0; i < kAtomCount; ++i)
      cookies[i] = xcb_intern_atom(c, 0, uint16_t(std::strlen(kAtomNames[i])), kAtomNames[i]);
    for (int i = 0; i < kAtomCount; ++i) {
      xcb_generic_error_t* err = nullptr;
      if (auto* r = xcb_intern_atom_reply(c, cookies[i], &err)) {
        atoms[i] = r->atom;
        std::free(r);
      }
      std::free(err);
    }
    const auto* ext = xcb_get_extension_data(c, &xcb_shape_id);
    shape = ext && ext->present;
  }
  ~Display() {
    if (c) xcb_disconnect(c);
  }
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  bool ok() const { return c && !xcb_connection_has_error(c) && root != XCB_NONE; }

  xcb_get_property_cookie_t property(xcb_window_t w, AtomId name, xcb_atom_t type, uint32_t longs) {
    return xcb_get_property(c, 0, w, atoms[name], type, 0, longs);
  }
};

// An owned reply; errors are freed at once (they are only "this window is gone").
template <class T>
struct Owned {
  T* p = nullptr;
  Owned() = default;
  explicit Owned(T* v) : p(v) {}
  Owned(Owned&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
  Owned& operator=(Owned&& o) noexcept {
    std::free(p);
    p = std::exchange(o.p, nullptr);
    return *this;
  }
  ~Owned() { std::free(p); }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

Owned<xcb_get_property_reply_t> property_reply(xcb_connection_t* c, xcb_get_property_cookie_t k) {
  xcb_generic_error_t* err = nullptr;
  Owned<xcb_get_property_reply_t> r(xcb_get_property_reply(c, k, &err));
  std::free(err);
  return r;
}

// The 32-bit values of a property (CARDINAL, ATOM or WINDOW), empty when absent.
struct Values {
  const uint32_t* v = nullptr;
  size_t n = 0;
  bool has(uint32_t x) const { return std::find(v, v + n, x) != v + n; }
};
Values values_of(const Owned<xcb_get_property_reply_t>& r) {
  if (!r || r->format != 32 || r->type == XCB_NONE) return {};
  return {static_cast<const uint32_t*>(xcb_get_property_value(r.p)), size_t(xcb_get_property_value_length(r.p)) / 4};
}

int32_t clamp32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

class XDesktopWatch final : public DesktopWatch {
 public:
  explicit XDesktopWatch(const char* name) : d_(name), pid_(uint32_t(::getpid())) {}
  bool ok() const { return d_.ok(); }

  bool snapshot(DesktopSnapshot& out) override {
    out.have_pointer = false;
    out.primary_down = false;
    out.foreign_active = 0;
    out.covers.clear();
    if (!d_.ok()) return false;
    xcb_connection_t* c = d_.c;

    // First look: the pointer, the active window and the stacking order.
    const auto pointer_k = xcb_query_pointer(c, d_.root);
    const auto active_k = d_.property(d_.root, kActiveWindow, XCB_ATOM_WINDOW, 1);
    const auto list_k = d_.property(d_.root, kClientListStacking, XCB_ATOM_WINDOW, 8192);
    const auto desktop_k = d_.property(d_.root, kCurrentDesktop, XCB_ATOM_CARDINAL, 1);
    ++trips_;
    xcb_generic_error_t* err = nullptr;
    Owned<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c, pointer_k, &err));
    std::free(std::exchange(err, nullptr));
    auto active = property_reply(c, active_k);
    auto list = property_reply(c, list_k);
    auto desktop = property_reply(c, desktop_k);
    if (xcb_connection_has_error(c)) return false;

    if (pointer) {
      out.have_pointer = true;
      out.pointer_x = pointer->root_x;
      out.pointer_y = pointer->root_y;
      // The server reports logical buttons: with swapped buttons, button 1 is the right one.
      out.primary_down = (pointer->mask & XCB_KEY_BUT_MASK_BUTTON_1) != 0;
    }
    const Values active_v = values_of(active);
    const xcb_window_t active_w = active_v.n ? active_v.v[0] : XCB_NONE;
    const Values desk_v = values_of(desktop);
    const uint32_t current_desktop = desk_v.n ? desk_v.v[0] : kAllDesktops;

    // Bottom to top, as the window manager keeps it; without one, the root's children.
    windows_.clear();
    if (list && list->type != XCB_NONE) {
      const Values v = values_of(list);
      windows_.assign(v.v, v.v + v.n);
    } else {
      ++trips_;
      Owned<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, d_.root), &err));
      std::free(std::exchange(err, nullptr));
      if (tree) {
        const xcb_window_t* kids = xcb_query_tree_children(tree.p);
        windows_.assign(kids, kids + xcb_query_tree_children_length(tree.p));
      }
    }

    // Second look: everything about every window, sent at once.
    xcb_get_property_cookie_t active_pid_k{};
    if (active_w != XCB_NONE) active_pid_k = d_.property(active_w, kWmPid, XCB_ATOM_CARDINAL, 1);
    asks_.resize(windows_.size());
    for (size_t i = 0; i < windows_.size(); ++i) {
      const xcb_window_t w = windows_[windows_.size() - 1 - i];  // topmost first
      Ask& a = asks_[i];
      a.attrs = xcb_get_window_attributes(c, w);
      a.state = d_.property(w, kWmState, XCB_ATOM_ATOM, 32);
      a.desktop = d_.property(w, kWmDesktop, XCB_ATOM_CARDINAL, 1);
      a.pid = d_.property(w, kWmPid, XCB_ATOM_CARDINAL, 1);
      a.type = d_.property(w, kWmWindowType, XCB_ATOM_ATOM, 16);
      a.frame = d_.property(w, kFrameExtents, XCB_ATOM_CARDINAL, 4);
      a.shadow = d_.property(w, kGtkFrameExtents, XCB_ATOM_CARDINAL, 4);
      a.geometry = xcb_get_geometry(c, w);
      a.origin = xcb_translate_coordinates(c, w, d_.root, 0, 0);
      if (d_.shape) a.input = xcb_shape_get_rectangles(c, w, XCB_SHAPE_SK_INPUT);
    }
    ++trips_;
    if (active_w != XCB_NONE) {
      const auto pid_r = property_reply(c, active_pid_k);
      const Values pid = values_of(pid_r);
      if (!(pid.n && pid.v[0] == pid_)) out.foreign_active = active_w;
    }
    for (size_t i = 0; i < asks_.size(); ++i) {
      const Ask& a = asks_[i];
      // Every reply is collected, also for windows dropped early.
      Owned<xcb_get_window_attributes_reply_t> attrs(xcb_get_window_attributes_reply(c, a.attrs, &err));
      std::free(std::exchange(err, nullptr));
      auto state = property_reply(c, a.state);
      auto desk = property_reply(c, a.desktop);
      auto pid = property_reply(c, a.pid);
      auto type = property_reply(c, a.type);
      auto frame = property_reply(c, a.frame);
      auto shadow = property_reply(c, a.shadow);
      Owned<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c, a.geometry, &err));
      std::free(std::exchange(err, nullptr));
      Owned<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(c, a.origin, &err));
      std::free(std::exchange(err, nullptr));
      Owned<xcb_shape_get_rectangles_reply_t> input;
      if (d_.shape) {
        input = Owned<xcb_shape_get_rectangles_reply_t>(xcb_shape_get_rectangles_reply(c, a.input, &err));
        std::free(std::exchange(err, nullptr));
      }

      // Hidden: unmapped (minimised, or on another desktop) or marked hidden.
      if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE) continue;
      if (values_of(state).has(d_.atoms[kWmStateHidden])) continue;
      // Our own windows.
      const Values p = values_of(pid);
      if (p.n && p.v[0] == pid_) continue;
      // Other programs' click-through overlays: an empty input shape.
      if (input && input->rectangles_len == 0) continue;
      // On another desktop.
      const Values dk = values_of(desk);
      if (dk.n && dk.v[0] != kAllDesktops && current_desktop != kAllDesktops && dk.v[0] != current_desktop) continue;
      // The desktop itself.
      if (values_of(type).has(d_.atoms[kWmWindowTypeDesktop])) continue;
      if (!geo || !origin) continue;

      // The frame the window manager draws around it, less the shadow a client draws itself.
      int64_t fl = 0, fr = 0, ft = 0, fb = 0;
      if (const Values f = values_of(frame); f.n >= 4) fl = f.v[0], fr = f.v[1], ft = f.v[2], fb = f.v[3];
      if (const Values s = values_of(shadow); s.n >= 4) fl -= s.v[0], fr -= s.v[1], ft -= s.v[2], fb -= s.v[3];
      const int64_t bw = geo->border_width;
      const Cover cov{clamp32(int64_t{origin->dst_x} - bw - fl), clamp32(int64_t{origin->dst_y} - bw - ft),
                      clamp32(int64_t{origin->dst_x} + geo->width + bw + fr),
                      clamp32(int64_t{origin->dst_y} + geo->height + bw + fb)};
      if (int64_t{cov.right} - cov.left <= 0 || int64_t{cov.bottom} - cov.top <= 0) continue;
      out.covers.push_back(cov);
    }
    return !xcb_connection_has_error(c);
  }

  uint64_t round_trips() const override { return trips_; }

 private:
  struct Ask {
    xcb_get_window_attributes_cookie_t attrs;
    xcb_get_property_cookie_t state, desktop, pid, type, frame, shadow;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    xcb_shape_get_rectangles_cookie_t input;
  };

  Display d_;
  const uint32_t pid_;
  uint64_t trips_ = 0;
  std::vector<xcb_window_t> windows_;
  std::vector<Ask> asks_;
};

}  // namespace

std::unique_ptr<DesktopWatch> open_desktop_watch(const char* display) {
  auto w = std::make_unique<XDesktopWatch>(display);
  if (!w->ok()) return nullptr;
  return w;
}

bool activate_window(WindowId window, const char* display) {
  if (window == 0 || window > 0xFFFFFFFFu) return false;
  Display d(display);
  if (!d.ok()) return false;
  const auto w = xcb_window_t(window);
  xcb_generic_error_t* err = nullptr;
  Owned<xcb_get_window_attributes_reply_t> attrs(
      xcb_get_window_attributes_reply(d.c, xcb_get_window_attributes(d.c, w), &err));
  std::free(err);
  if (!attrs) return false;  // gone
  // Asked as a pager would (source 2): a window manager honours that without focus-stealing
  // rules, as the person asked for it by using the app.
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = w;
  ev.type = d.atoms[kActiveWindow];
  ev.data.data32[0] = 2;
  ev.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(d.c, 0, d.root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
  // The round trip makes sure the message has reached the server before the connection closes.
  Owned<xcb_get_input_focus_reply_t> sync(xcb_get_input_focus_reply(d.c, xcb_get_input_focus(d.c), &err));
  std::free(err);
  return !xcb_connection_has_error(d.c);
}

bool full_screen_in_front(const char* display) {
  Display d(display);
  if (!d.ok()) return false;
  const auto active_r = property_reply(d.c, d.property(d.root, kActiveWindow, XCB_ATOM_WINDOW, 1));
  const Values active = values_of(active_r);
  if (!active.n || active.v[0] == XCB_NONE) return false;
  auto state = property_reply(d.c, d.property(active.v[0], kWmState, XCB_ATOM_ATOM, 32));
  return values_of(state).has(d.atoms[kWmStateFullscreen]);
}

}  // namespace q::platform
