// Start to the first frame on screen: the app beside the bare window of bench/bare_window.h
// (bench_launch --bare), started in turn over a backdrop of one colour with a compositor
// (xcompmgr) running. The screen's right part (where the bot first shows and the bare scene
// draws) is grabbed over and over from the launch on; the first grab in which any pixel differs
// from the backdrop is the first frame on screen. Beside it: launch to the window mapped, so the
// figure splits into the process's start and the page's way to its first picture. Grabs come
// about every 10 ms plus the grab's own time. The app keeps
// its data between starts (a start as on any morning); the first start ever is shown apart.
// Usage: bench_launch [starts each, default 10]   (QUORINS_BENCH_QUICK=1: 1 each)
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../bare_window.h"
#include "../desktop.h"
#include "support/x_session.h"

namespace {

using q::bench::AppHome;
using q::bench::app_binary;
using q::bench::start;
using q::bench::stop;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kBackdrop = 0x2050A0;

struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  bool empty() const { return x1 < 0; }
};

struct Screen {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  xcb_atom_t client_list = 0, pid = 0;
  int band_x = 0;  // the grabbed band: from here to the right edge, the whole height

  Screen() {
    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return;
    screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    client_list = q::test::atom_of(c, "_NET_CLIENT_LIST");
    pid = q::test::atom_of(c, "_NET_WM_PID");
    band_x = screen->width_in_pixels * 3 / 5;
  }
  ~Screen() { xcb_disconnect(c); }
  bool ok() const { return screen != nullptr; }

  // Whether a window of the process is mapped and viewable.
  bool shown(pid_t owner) { return q::test::process_window_shown(c, screen->root, client_list, pid, owner); }

  // The pixels of the band that differ from the backdrop (every 4th of each row and column).
  Box drawn() {
    Box b;
    const uint16_t w = uint16_t(screen->width_in_pixels - band_x), h = screen->height_in_pixels;
    auto* img = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, int16_t(band_x), 0, w, h, ~0u), nullptr);
    if (!img) return b;
    const uint8_t* px = xcb_get_image_data(img);
    const size_t len = size_t(xcb_get_image_data_length(img));
    const int br = (kBackdrop >> 16) & 0xFF, bg = (kBackdrop >> 8) & 0xFF, bb = kBackdrop & 0xFF;
    for (int y = 0; y < h; y += 4)
      for (int x = 0; x < w; x += 4) {
        const size_t at = (size_t(y) * w + size_t(x)) * 4;
        if (at + 3 > len) continue;
        if (std::abs(px[at + 2] - br) + std::abs(px[at + 1] - bg) + std::abs(px[at] - bb) <= 12) continue;
        b.x0 = std::min(b.x0, x + band_x), b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x + band_x), b.y1 = std::max(b.y1, y);
      }
    std::free(img);
    return b;
  }

  // A desktop-type window of the backdrop's colour under everything.
  void backdrop() {
    const xcb_window_t win = xcb_generate_id(c);
    const uint32_t values[] = {kBackdrop};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                      values);
    const xcb_atom_t type = q::test::atom_of(c, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t desktop = q::test::atom_of(c, "_NET_WM_WINDOW_TYPE_DESKTOP");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, type, XCB_ATOM_ATOM, 32, 1, &desktop);
    xcb_map_window(c, win);
    xcb_flush(c);
  }
};

struct Start {
  std::optional<double> shown_ms, drawn_ms;
  Box where;
};

using Subject = std::pair<std::vector<std::string>, std::vector<std::string>>;  // argv, environment

Start one_start(Screen& scr, const Subject& s) {
  Start out;
  // The band shows the backdrop alone before the launch (what the last start left has gone).
  for (int i = 0; i < 100 && !scr.drawn().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto t0 = Clock::now();
  const pid_t pid = start(s.first, s.second);
  if (pid < 0) return out;
  auto ms = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };
  while (ms() < 60000) {
    if (!out.shown_ms && scr.shown(pid)) out.shown_ms = ms();
    const Box b = scr.drawn();
    if (!b.empty()) {
      out.drawn_ms = ms();
      out.where = b;
      if (!out.shown_ms && scr.shown(pid)) out.shown_ms = out.drawn_ms;
      break;
    }
    // A pause between grabs, so the X server and the compositor are not kept busy by the looking.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop(pid);
  return out;
}

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

struct Figures {
  std::vector<double> shown, drawn;
  int missed = 0;
  Box where;
  void add(const Start& s) {
    if (!s.drawn_ms) {
      ++missed;
      return;
    }
    drawn.push_back(*s.drawn_ms);
    if (s.shown_ms) shown.push_back(*s.shown_ms);
    if (where.empty()) where = s.where;
  }
  void print(const char* name) const {
    std::printf("  %-12s %9.0f %9.0f %9.0f %9.0f   %zu drawn, %d never; first seen at x %d-%d, y %d-%d\n", name,
                pct(shown, 0.5), pct(drawn, 0.5), pct(drawn, 0.9), pct(drawn, 0.5) - pct(shown, 0.5), drawn.size(), missed,
                where.x0, where.x1, where.y0, where.y1);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc > 1 && std::strcmp(argv[1], "--bare") == 0) return q::bench::bare_window(argc, argv);
  const char* quick_env = std::getenv("QUORINS_BENCH_QUICK");
  const bool quick = quick_env && *quick_env;
  const int starts = quick ? 1 : argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs a desktop session: run bench/launch/run.sh\n");
    return 2;
  }
  Screen scr;
  if (!scr.ok()) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const AppHome home;
  if (home.dir.empty()) return 1;
  const Subject app{{app_binary()}, home.env()}, bare{{self, "--bare"}, {}};

  const pid_t compositor = start({"/usr/bin/xcompmgr"}, {});
  scr.backdrop();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));

  Figures first, a, b;
  first.add(one_start(scr, app));  // the first start ever: makes the app's data
  for (int i = 0; i < starts; ++i) {
    a.add(one_start(scr, app));
    b.add(one_start(scr, bare));
  }
  if (compositor > 0) stop(compositor);

  std::printf("start to first frame on screen, %d starts each (ms; over a backdrop, xcompmgr running)\n", starts);
  std::printf("  %-12s %9s %9s %9s %9s\n", "", "mapped50", "frame50", "frame90", "map->frame");
  first.print("app, 1st");
  a.print("app");
  b.print("bare window");
  const double ratio = pct(b.drawn, 0.5) > 0 ? pct(a.drawn, 0.5) / pct(b.drawn, 0.5) : 0;
  std::printf("  ratio app / bare (median launch to first frame) %.2fx (goal <= 1.5x: %s)\n", ratio,
              ratio > 0 && ratio <= 1.5 ? "met" : "missed");
  return a.drawn.empty() || b.drawn.empty() ? 1 : 0;
}
