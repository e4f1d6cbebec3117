// The desktop as the window manager describes it (EWMH), read with xcb. Every request of one
// look is sent before the first answer is awaited, so a snapshot costs two round trips however
// many windows are open. Errors (a window that vanished mid-walk) come back with their request
// and only drop that window.
#include "platform/desktop_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>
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

// Keeps what it knows of each window and asks again only for windows whose state, place,
// frame or shape changed since (the server says so with events on a connection of its own), so
// a tick over an unchanging desktop costs one round trip, the pointer's. A change to a frame
// (shown, hidden, moved) asks about every window; so does every 32nd look, in case a change
// went by unnoticed.
class XDesktopWatch final : public DesktopWatch {
 public:
  explicit XDesktopWatch(const char* name) : d_(name), pid_(uint32_t(::getpid())) {
    if (!d_.ok()) return;
    const auto* ext = d_.shape ? xcb_get_extension_data(d_.c, &xcb_shape_id) : nullptr;
    shape_event_ = ext && ext->present ? ext->first_event + XCB_SHAPE_NOTIFY : -1;
    // The root's children too: a window manager's frames, shown, hidden and moved without an
    // event on the window inside.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(d_.c, d_.root, XCB_CW_EVENT_MASK, &mask);
    listen_to_pointer();
    xcb_flush(d_.c);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~XDesktopWatch() override {
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }
  bool ok() const { return d_.ok(); }

  bool hears_pointer() const override { return xi_opcode_ >= 0 && wake_fd_ >= 0; }

  bool wait_for_change(int timeout_ms) override {
    if (!d_.ok() || wake_fd_ < 0) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (drain_events()) return true;
      if (xcb_connection_has_error(d_.c)) return false;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd fds[2] = {{xcb_get_file_descriptor(d_.c), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (::poll(fds, 2, int(left)) < 0 && errno != EINTR) return false;
      if (fds[1].revents & POLLIN) {
        uint64_t n = 0;
        [[maybe_unused]] const ssize_t r = ::read(wake_fd_, &n, sizeof n);
        return true;
      }
    }
  }

  void wake() override {
    if (wake_fd_ < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t r = ::write(wake_fd_, &one, sizeof one);
  }

  bool snapshot(DesktopSnapshot& out) override {
    out.have_pointer = false;
    out.primary_down = false;
    out.foreign_active = 0;
    out.covers.clear();
    if (!d_.ok()) return false;
    xcb_connection_t* c = d_.c;
    drain_events();
    if (++looks_ % 32 == 0 || all_dirty_) {
      all_dirty_ = false;
      list_dirty_ = active_dirty_ = desktop_dirty_ = true;
      for (auto& [_, info] : cache_) info.dirty = true;
    }

    // First look: the pointer, and whatever of the root changed.
    const auto pointer_k = xcb_query_pointer(c, d_.root);
    xcb_get_property_cookie_t active_k{}, list_k{}, desktop_k{};
    const bool ask_active = active_dirty_, ask_list = list_dirty_ || !ewmh_, ask_desktop = desktop_dirty_;
    if (ask_active) active_k = d_.property(d_.root, kActiveWindow, XCB_ATOM_WINDOW, 1);
    if (ask_list) list_k = d_.property(d_.root, kClientListStacking, XCB_ATOM_WINDOW, 8192);
    if (ask_desktop) desktop_k = d_.property(d_.root, kCurrentDesktop, XCB_ATOM_CARDINAL, 1);
    active_dirty_ = list_dirty_ = desktop_dirty_ = false;
    ++trips_;
    xcb_generic_error_t* err = nullptr;
    Owned<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c, pointer_k, &err));
    std::free(std::exchange(err, nullptr));
    if (ask_active) {
      auto r = property_reply(c, active_k);
      const Values v = values_of(r);
      active_ = v.n ? v.v[0] : XCB_NONE;
    }
    if (ask_desktop) {
      auto r = property_reply(c, desktop_k);
      const Values v = values_of(r);
      current_desktop_ = v.n ? v.v[0] : kAllDesktops;
    }
    if (ask_list) read_list(list_k);
    if (xcb_connection_has_error(c)) return false;

    if (pointer) {
      out.have_pointer = true;
      out.pointer_x = pointer->root_x;
      out.pointer_y = pointer->root_y;
      // The server reports logical buttons: with swapped buttons, button 1 is the right one.
      out.primary_down = (pointer->mask & XCB_KEY_BUT_MASK_BUTTON_1) != 0;
    }

    refresh();
    if (active_ != XCB_NONE) {
      const auto it = cache_.find(active_);
      const bool ours = it != cache_.end() ? it->second.has_pid && it->second.pid == pid_ : active_pid_ == pid_;
      if (!ours) out.foreign_active = active_;
    }
    // Topmost first.
    for (auto it = stacking_.rbegin(); it != stacking_.rend(); ++it) {
      const auto found = cache_.find(*it);
      if (found == cache_.end()) continue;
      const Info& i = found->second;
      if (!i.known || !i.viewable || i.hidden || i.ours || i.click_through || i.desktop_type) continue;
      if (i.has_desktop && i.desktop != kAllDesktops && current_desktop_ != kAllDesktops && i.desktop != current_desktop_)
        continue;
      if (!i.has_bounds) continue;
      out.covers.push_back(i.bounds);
    }
    return !xcb_connection_has_error(c);
  }

  uint64_t round_trips() const override { return trips_; }

 private:
  struct Info {
    bool dirty = true, known = false;
    bool viewable = false, hidden = false, ours = false, click_through = false, desktop_type = false;
    bool has_desktop = false, has_pid = false, has_bounds = false;
    uint32_t desktop = 0, pid = 0;
    Cover bounds;
  };
  struct Ask {
    xcb_window_t w;
    xcb_get_window_attributes_cookie_t attrs;
    xcb_get_property_cookie_t state, desktop, pid, type, frame, shadow;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    xcb_shape_get_rectangles_cookie_t input;
  };

  bool watched_atom(xcb_atom_t a) const {
    for (AtomId id : {kWmState, kWmDesktop, kWmPid, kWmWindowType, kFrameExtents, kGtkFrameExtents})
      if (a == d_.atoms[id]) return true;
    return false;
  }

  void mark(xcb_window_t w) {
    auto it = cache_.find(w);
    if (it != cache_.end()) it->second.dirty = true;
  }

  // The pointer's raw motion and button events anywhere on the screen (XInput 2.2), whatever
  // window or grab they go to, so that a still pointer needs no polling.
  void listen_to_pointer() {
    const auto* ext = xcb_get_extension_data(d_.c, &xcb_input_id);
    if (!ext || !ext->present) return;
    xcb_generic_error_t* err = nullptr;
    Owned<xcb_input_xi_query_version_reply_t> v(
        xcb_input_xi_query_version_reply(d_.c, xcb_input_xi_query_version(d_.c, 2, 2), &err));
    std::free(err);
    if (!v || v->major_version < 2 || (v->major_version == 2 && v->minor_version < 2)) return;
    struct {
      xcb_input_event_mask_t head;
      uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           XCB_INPUT_XI_EVENT_MASK_RAW_MOTION | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
               XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE};
    xcb_generic_error_t* sel = xcb_request_check(d_.c, xcb_input_xi_select_events_checked(d_.c, d_.root, 1, &mask.head));
    if (sel) {
      std::free(sel);
      return;
    }
    xi_opcode_ = ext->major_opcode;
  }

  // Takes in every event that has arrived; true when one of them may change a snapshot.
  bool drain_events() {
    bool noted = false;
    while (xcb_generic_event_t* e = xcb_poll_for_event(d_.c)) {
      const uint8_t type = e->response_type & 0x7f;
      noted = noted || type != XCB_PROPERTY_NOTIFY;
      if (type == XCB_GE_GENERIC) {
        // Raw pointer events (the only generic events selected) say only "look again".
      } else if (type == XCB_PROPERTY_NOTIFY) {
        const auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
        if (p->window == d_.root) {
          noted = true;
          if (p->atom == d_.atoms[kClientListStacking]) list_dirty_ = true;
          else if (p->atom == d_.atoms[kActiveWindow]) active_dirty_ = true;
          else if (p->atom == d_.atoms[kCurrentDesktop]) desktop_dirty_ = true;
        } else if (watched_atom(p->atom)) {
          noted = true;
          mark(p->window);
        }
      } else if (type == XCB_CONFIGURE_NOTIFY) {
        const auto* ev = reinterpret_cast<xcb_configure_notify_event_t*>(e);
        ev->event == d_.root ? void(all_dirty_ = true) : mark(ev->window);
      } else if (type == XCB_MAP_NOTIFY) {
        const auto* ev = reinterpret_cast<xcb_map_notify_event_t*>(e);
        ev->event == d_.root ? void(all_dirty_ = true) : mark(ev->window);
      } else if (type == XCB_UNMAP_NOTIFY) {
        const auto* ev = reinterpret_cast<xcb_unmap_notify_event_t*>(e);
        ev->event == d_.root ? void(all_dirty_ = true) : mark(ev->window);
      } else if (type == XCB_REPARENT_NOTIFY) {
        const auto* ev = reinterpret_cast<xcb_reparent_notify_event_t*>(e);
        ev->event == d_.root ? void(all_dirty_ = true) : mark(ev->window);
      } else if (type == XCB_DESTROY_NOTIFY) {
        const auto* ev = reinterpret_cast<xcb_destroy_notify_event_t*>(e);
        if (ev->event == d_.root) all_dirty_ = true;
        else cache_.erase(ev->window);
      } else if (shape_event_ >= 0 && type == shape_event_) {
        mark(reinterpret_cast<xcb_shape_notify_event_t*>(e)->affected_window);
      }
      // Errors (a window that went before a request about it arrived) need nothing.
      std::free(e);
    }
    return noted;
  }

  // The stacking order, bottom to top; without a window manager, the root's children.
  void read_list(xcb_get_property_cookie_t list_k) {
    xcb_connection_t* c = d_.c;
    auto list = property_reply(c, list_k);
    std::vector<xcb_window_t> now;
    if (list && list->type != XCB_NONE) {
      ewmh_ = true;
      const Values v = values_of(list);
      now.assign(v.v, v.v + v.n);
    } else {
      ewmh_ = false;
      ++trips_;
      xcb_generic_error_t* err = nullptr;
      Owned<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, d_.root), &err));
      std::free(err);
      if (tree) {
        const xcb_window_t* kids = xcb_query_tree_children(tree.p);
        now.assign(kids, kids + xcb_query_tree_children_length(tree.p));
      }
    }
    // Windows no longer listed are forgotten; new ones are watched from now on, before they are
    // first asked about, so no change between the two goes unseen.
    std::unordered_map<xcb_window_t, Info> kept;
    kept.reserve(now.size());
    for (xcb_window_t w : now) {
      auto it = cache_.find(w);
      if (it != cache_.end()) {
        kept.emplace(w, it->second);
        continue;
      }
      const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
      xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &mask);
      if (shape_event_ >= 0) xcb_shape_select_input(c, w, 1);
      kept.emplace(w, Info{});
    }
    cache_ = std::move(kept);
    stacking_ = std::move(now);
    // Without a window manager nothing tells of changes: every window is asked every time.
    if (!ewmh_)
      for (auto& [_, info] : cache_) info.dirty = true;
  }

  // Second look: everything about each window that changed, sent at once.
  void refresh() {
    xcb_connection_t* c = d_.c;
    asks_.clear();
    for (auto& [w, info] : cache_) {
      if (!info.dirty) continue;
      info.dirty = false;
      Ask a;
      a.w = w;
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
      asks_.push_back(a);
    }
    // The active window may be one that is not listed (then its owner is asked directly).
    const bool ask_active_pid = active_ != XCB_NONE && !cache_.count(active_) && active_pid_of_ != active_;
    xcb_get_property_cookie_t active_pid_k{};
    if (ask_active_pid) active_pid_k = d_.property(active_, kWmPid, XCB_ATOM_CARDINAL, 1);
    if (asks_.empty() && !ask_active_pid) return;
    ++trips_;
    if (ask_active_pid) {
      auto r = property_reply(c, active_pid_k);
      const Values v = values_of(r);
      active_pid_ = v.n ? v.v[0] : 0;
      active_pid_of_ = active_;
    }
    xcb_generic_error_t* err = nullptr;
    for (const Ask& a : asks_) {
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
      auto it = cache_.find(a.w);
      if (it == cache_.end()) continue;
      Info& i = it->second;
      i = Info{};
      i.dirty = false;
      i.known = attrs && geo && origin;
      if (!i.known) continue;  // gone: forgotten when the list says so
      // Hidden: unmapped (minimised, or on another desktop) or marked hidden.
      i.viewable = attrs->map_state == XCB_MAP_STATE_VIEWABLE;
      i.hidden = values_of(state).has(d_.atoms[kWmStateHidden]);
      const Values p = values_of(pid);
      i.has_pid = p.n > 0;
      i.pid = p.n ? p.v[0] : 0;
      i.ours = i.has_pid && i.pid == pid_;
      // Other programs' click-through overlays: an empty input shape.
      i.click_through = input && input->rectangles_len == 0;
      const Values dk = values_of(desk);
      i.has_desktop = dk.n > 0;
      i.desktop = dk.n ? dk.v[0] : 0;
      // The desktop itself.
      i.desktop_type = values_of(type).has(d_.atoms[kWmWindowTypeDesktop]);

      // The frame the window manager draws around it, less the shadow a client draws itself.
      int64_t fl = 0, fr = 0, ft = 0, fb = 0;
      if (const Values f = values_of(frame); f.n >= 4) fl = f.v[0], fr = f.v[1], ft = f.v[2], fb = f.v[3];
      if (const Values sh = values_of(shadow); sh.n >= 4) fl -= sh.v[0], fr -= sh.v[1], ft -= sh.v[2], fb -= sh.v[3];
      const int64_t bw = geo->border_width;
      const Cover cov{clamp32(int64_t{origin->dst_x} - bw - fl), clamp32(int64_t{origin->dst_y} - bw - ft),
                      clamp32(int64_t{origin->dst_x} + geo->width + bw + fr),
                      clamp32(int64_t{origin->dst_y} + geo->height + bw + fb)};
      i.has_bounds = int64_t{cov.right} - cov.left > 0 && int64_t{cov.bottom} - cov.top > 0;
      i.bounds = cov;
    }
  }

  Display d_;
  const uint32_t pid_;
  int shape_event_ = -1;
  int xi_opcode_ = -1;  // XInput's request code when its raw pointer events are heard
  int wake_fd_ = -1;
  uint64_t trips_ = 0;
  uint32_t looks_ = 0;
  bool list_dirty_ = true, active_dirty_ = true, desktop_dirty_ = true, all_dirty_ = false, ewmh_ = true;
  xcb_window_t active_ = XCB_NONE;
  uint32_t active_pid_ = 0;
  xcb_window_t active_pid_of_ = XCB_NONE;
  uint32_t current_desktop_ = kAllDesktops;
  std::vector<xcb_window_t> stacking_;
  std::unordered_map<xcb_window_t, Info> cache_;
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
