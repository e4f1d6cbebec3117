// Watches who would take a click at the pointer, for bench/pointer/pointer.mjs. Given a window,
// it answers each line "in X Y" or "out X Y" on its input: it says "armed", waits until the X
// server has the pointer at (X, Y) (the caller moves it with xdotool meanwhile), then looks every
// millisecond until the window's input shape (the XShape input region) holds that point ("in")
// or not ("out"), and until the X server's window under the pointer (the deepest, found through
// QueryPointer from the root, which honours every input shape on the way) is that window or inside
// it ("in") or not ("out"). It prints the two times in ms from the pointer's arrival ("-1": not
// within 5 s), and the arrival's wall-clock time (ms since 1970, to set beside the page's). "ping" asks the window's GTK main thread for an answer (_NET_WM_PING, which GDK
// answers on that thread) and prints the ms it took, or -1: how busy the thread is that carries
// the watch's changes of the input shape.
//   bench_pointer WINDOW_ID
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Watch {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0, win = 0;

  // The pointer's place on the root and the windows under it from the root down.
  bool pointer(int& x, int& y, std::vector<xcb_window_t>& chain) {
    chain.clear();
    xcb_window_t w = root;
    for (int depth = 0; w != XCB_NONE && depth < 16; ++depth) {
      auto* r = xcb_query_pointer_reply(c, xcb_query_pointer(c, w), nullptr);
      if (!r) return false;
      if (w == root) x = r->root_x, y = r->root_y;
      chain.push_back(w);
      w = r->child;
      std::free(r);
    }
    return true;
  }

  xcb_atom_t protocols = 0, ping = 0;
  uint32_t pings = 0;

  static xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_NONE;
    std::free(r);
    return a;
  }

  // The answer to a _NET_WM_PING comes to the root (SubstructureNotify, selected in main).
  double ping_ms() {
    while (auto* e = xcb_poll_for_event(c)) std::free(e);
    const uint32_t id = ++pings;
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = win;
    ev.type = protocols;
    ev.data.data32[0] = ping;
    ev.data.data32[1] = id;
    ev.data.data32[2] = win;
    const auto t0 = Clock::now();
    xcb_send_event(c, 0, win, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
    while (Clock::now() - t0 < std::chrono::seconds(5)) {
      while (auto* e = xcb_poll_for_event(c)) {
        bool pong = false;
        if ((e->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
          auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
          pong = m->type == protocols && m->data.data32[0] == ping && m->data.data32[1] == id;
        }
        std::free(e);
        if (pong) return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return -1;
  }

  // Whether the window's input shape holds the root point.
  bool shape_holds(int x, int y) {
    auto* t = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, win, root, 0, 0), nullptr);
    if (!t) return false;
    const int lx = x - t->dst_x, ly = y - t->dst_y;
    std::free(t);
    auto* r = xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, win, XCB_SHAPE_SK_INPUT), nullptr);
    if (!r) return false;
    bool in = false;
    const xcb_rectangle_t* rs = xcb_shape_get_rectangles_rectangles(r);
    for (int i = 0, n = xcb_shape_get_rectangles_rectangles_length(r); i < n && !in; ++i)
      in = rs[i].x <= lx && lx < rs[i].x + rs[i].width && rs[i].y <= ly && ly < rs[i].y + rs[i].height;
    std::free(r);
    return in;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_pointer WINDOW_ID\n");
    return 2;
  }
  Watch w;
  w.c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(w.c)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  w.root = xcb_setup_roots_iterator(xcb_get_setup(w.c)).data->root;
  w.win = xcb_window_t(std::strtoul(argv[1], nullptr, 0));
  w.protocols = Watch::atom(w.c, "WM_PROTOCOLS");
  w.ping = Watch::atom(w.c, "_NET_WM_PING");
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(w.c, w.root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(w.c);
  std::string line;
  std::vector<xcb_window_t> chain;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string want;
    int tx = 0, ty = 0;
    if (!(in >> want)) continue;
    if (want == "ping") {
      std::printf("%.2f\n", w.ping_ms());
      std::fflush(stdout);
      continue;
    }
    if (!(in >> tx >> ty)) continue;
    const bool inside = want == "in";
    std::printf("armed\n");
    std::fflush(stdout);
    const auto limit = std::chrono::seconds(5);
    auto t0 = Clock::now();
    int x = -1, y = -1;
    while (Clock::now() - t0 < limit && !(w.pointer(x, y, chain) && x == tx && y == ty))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (x != tx || y != ty) {
      std::printf("-1 -1 0\n");
      std::fflush(stdout);
      continue;
    }
    t0 = Clock::now();
    const double arrival = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    double shape_ms = -1, server_ms = -1;
    while (Clock::now() - t0 < limit && (shape_ms < 0 || server_ms < 0)) {
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (shape_ms < 0 && w.shape_holds(tx, ty) == inside) shape_ms = ms;
      if (server_ms < 0 && w.pointer(x, y, chain)) {
        bool ours = false;
        for (xcb_window_t c : chain) ours = ours || c == w.win;
        if (ours == inside) server_ms = ms;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("%.2f %.2f %.1f\n", shape_ms, server_ms, arrival);
    std::fflush(stdout);
  }
  xcb_disconnect(w.c);
  return 0;
}
