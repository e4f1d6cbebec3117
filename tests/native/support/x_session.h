// A private X server with openbox for tests that change windows, desktops and the pointer, so
// they disturb no other test of the session. Windows are made on a connection of the test's own.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/private_x.h"

namespace q::test {

// Runs this test binary again on `display` with only the tests of `filter`, the environment
// variable `marker` set and a fresh home of its own (removed afterwards); true when it passed.
// A shell window test runs this way, since GTK keeps the display it first opened.
inline bool run_self_on_display(const std::string& display, const char* marker, const std::string& filter) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/quorins-display-XXXXXX";
  const char* made = ::mkdtemp(tmpl);
  if (!made) return false;
  const fs::path home = made;
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  self[n] = 0;
  const std::string cmd = "env " + std::string(marker) + "=1 DISPLAY=" + display + " HOME=" + home.string() +
                          " XDG_DATA_HOME=" + (home / "data").string() + " XDG_CACHE_HOME=" + (home / "cache").string() +
                          " XDG_CONFIG_HOME=" + (home / "config").string() + " timeout -k 5 120 " + self +
                          " --gtest_filter=" + filter;
  const int status = std::system(cmd.c_str());
  // WebKit's storage process may still write there for a moment after the app is gone.
  std::error_code ec;
  for (int i = 0; i < 10 && fs::exists(home, ec); ++i) {
    fs::remove_all(home, ec);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Waits until `ok` holds, for at most `limit` (a safety net, not a measured time).
inline bool wait_for(const std::function<bool()>& ok, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ok()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The atom of `name` on the connection's server (XCB_NONE when it does not answer).
inline xcb_atom_t atom_of(xcb_connection_t* c, const char* name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : XCB_NONE;
  std::free(r);
  return a;
}

// A window's property of 32-bit values (up to `most` of them; none when it has another type).
inline std::vector<uint32_t> cardinals_of(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                                          uint32_t most = 4096) {
  auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, most), nullptr);
  std::vector<uint32_t> out;
  if (r && r->format == 32) {
    auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
    out.assign(v, v + xcb_get_property_value_length(r) / 4);
  }
  std::free(r);
  return out;
}

// Whether a managed window of process `owner` (by _NET_WM_PID in the client list) is viewable.
inline bool process_window_shown(xcb_connection_t* c, xcb_window_t root, xcb_atom_t client_list, xcb_atom_t pid,
                                 pid_t owner) {
  for (uint32_t w : cardinals_of(c, root, client_list, XCB_ATOM_WINDOW)) {
    const auto p = cardinals_of(c, w, pid, XCB_ATOM_CARDINAL);
    if (p.empty() || pid_t(p[0]) != owner) continue;
    auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    if (viewable) return true;
  }
  return false;
}

struct XSession {
  PrivateX server;
  pid_t wm = -1;
  std::string display;  // ":N" once the window manager takes windows, else empty
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;

  explicit XSession(int w = 1920, int h = 1080) : server(w, h) {
    if (server.display.empty()) return;
    c = xcb_connect(server.display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) return;
    root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    wm = spawn_quiet({"openbox", "--sm-disable"}, {"DISPLAY=" + server.display});
    if (wm < 0) return;
    // Ready once it manages a window: it names itself, and even redirects the root's children,
    // a moment before it takes new windows. A probe window is mapped again until it is managed.
    display = server.display;
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    bool ready = false;
    for (int i = 0; i < 30 && !ready; ++i) {
      xcb_unmap_window(c, probe);
      xcb_map_window(c, probe);
      xcb_flush(c);
      ready = wait_for([&] { return managed(probe); }, std::chrono::milliseconds(500));
    }
    xcb_destroy_window(c, probe);
    xcb_flush(c);
    if (!ready || !wait_for([&] { return !managed(probe); })) {
      display.clear();
      return;
    }
  }
  // The X server ends last, with its member.
  ~XSession() {
    if (c) xcb_disconnect(c);
    if (wm > 0) {
      ::kill(wm, SIGTERM);
      ::waitpid(wm, nullptr, 0);
    }
  }
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;
  bool ok() const { return !display.empty(); }

  xcb_atom_t atom(const char* name) { return atom_of(c, name); }
  std::vector<uint32_t> cardinals(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    return cardinals_of(c, w, prop, type);
  }
  void set_cardinals(xcb_window_t w, const char* prop, xcb_atom_t type, const std::vector<uint32_t>& v) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(prop), type, 32, uint32_t(v.size()), v.data());
  }

  // A top-level window with a size and place the window manager keeps (user-given position).
  xcb_window_t window(int16_t x, int16_t y, uint16_t w, uint16_t h, uint32_t pid, bool decorated = true,
                     const std::function<void(xcb_window_t)>& before_map = {}) {
    const xcb_window_t win = xcb_generate_id(c);
    const uint32_t values[] = {0x336699};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, root, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
    // WM_NORMAL_HINTS: USPosition | USSize.
    std::vector<uint32_t> hints(18, 0);
    hints[0] = 1 | 2;
    hints[1] = uint32_t(x), hints[2] = uint32_t(y), hints[3] = w, hints[4] = h;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        hints.data());
    if (pid) set_cardinals(win, "_NET_WM_PID", XCB_ATOM_CARDINAL, {pid});
    if (!decorated) set_cardinals(win, "_MOTIF_WM_HINTS", atom("_MOTIF_WM_HINTS"), {2, 0, 0, 0, 0});
    if (before_map) before_map(win);
    xcb_map_window(c, win);
    xcb_flush(c);
    return win;
  }

  void client_message(xcb_window_t w, const char* type, std::vector<uint32_t> data) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = atom(type);
    for (size_t i = 0; i < data.size() && i < 5; ++i) ev.data.data32[i] = data[i];
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
  }

  // The window manager's frame around a client: its parent below the root.
  struct Box {
    int32_t left, top, right, bottom;
  };
  Box frame_of(xcb_window_t w) {
    xcb_window_t cur = w;
    for (;;) {
      auto* t = xcb_query_tree_reply(c, xcb_query_tree(c, cur), nullptr);
      if (!t) return {};
      const xcb_window_t parent = t->parent;
      std::free(t);
      if (parent == root || parent == XCB_NONE) break;
      cur = parent;
    }
    auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, cur), nullptr);
    if (!g) return {};
    const Box b{g->x, g->y, g->x + g->width + 2 * g->border_width, g->y + g->height + 2 * g->border_width};
    std::free(g);
    return b;
  }
  xcb_window_t active() {
    auto v = cardinals(root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    return v.empty() ? XCB_NONE : v[0];
  }
  bool managed(xcb_window_t w) {
    auto v = cardinals(root, atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
    return std::find(v.begin(), v.end(), w) != v.end();
  }
};

}  // namespace q::test
