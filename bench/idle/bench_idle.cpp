// The whole app at rest beside a bare transparent WebKitGTK window (this program with --bare:
// undecorated, always on top, laid over the work area before it is shown, a page drawing a
// minimal WebGL scene of the bot's size every frame: kMinimalScene of bench/bare_window.h), in
// the same run: CPU of all their processes, their wake-ups (times a thread ran) and the X
// server's CPU meanwhile. Then starts: from launch to the window on screen, and whether any
// grab of the screen in between or in the 1.5 s after showed white over a backdrop of another
// colour (xcompmgr running).
// Usage: bench_idle [idle seconds, default 60] [starts, default 10]
//        (QUORINS_BENCH_QUICK=1: 2 s and 2 starts)
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../bare_window.h"
#include "../desktop.h"
#include "support/x_session.h"

namespace {

using q::bench::all_pids;
using q::bench::AppHome;
using q::bench::app_binary;
using q::bench::bare_window;
using q::bench::family;
using q::bench::parent_of;
using q::bench::read_all;
using q::bench::start;
using q::bench::stop;

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// ----- processes

// Time on a CPU (ns) and times run (each a wake-up) of every thread, by thread id, from the
// scheduler's own counts (/proc/.../schedstat): exact, where the clock-tick counts of stat
// over-charge threads that wake briefly on the tick.
using Threads = std::map<std::string, std::pair<double, double>>;
void add_threads(pid_t pid, Threads& out) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& t : fs::directory_iterator(dir, ec)) {
    std::istringstream in(read_all(t.path() / "schedstat"));
    double run_ns = 0, wait_ns = 0, slices = 0;
    if (in >> run_ns >> wait_ns >> slices) out[std::to_string(pid) + "/" + t.path().filename().string()] = {run_ns, slices};
  }
}
// What the threads of `now` did since `before` (threads that started meanwhile count whole).
std::pair<double, double> since(const Threads& before, const Threads& now) {
  double ns = 0, slices = 0;
  for (const auto& [tid, v] : now) {
    auto it = before.find(tid);
    ns += v.first - (it == before.end() ? 0 : it->second.first);
    slices += v.second - (it == before.end() ? 0 : it->second.second);
  }
  return {ns, slices};
}

// The X server of this session: the Xvfb started by one of this process's ancestors.
pid_t x_server() {
  std::vector<pid_t> up;
  for (pid_t p = getppid(); p > 1; p = parent_of(p)) up.push_back(p);
  for (pid_t p : all_pids()) {
    const std::string comm = read_all("/proc/" + std::to_string(p) + "/comm");
    if (comm.rfind("Xvfb", 0) == 0 && std::find(up.begin(), up.end(), parent_of(p)) != up.end()) return p;
  }
  return -1;
}

// A program to measure: the app with homes of its own, or the bare window.
struct Subject {
  std::string name;
  std::vector<std::string> argv;
  std::vector<std::string> env;
};

// ----- idle

struct Idle {
  double cpu = 0, wakeups = 0, x_cpu = 0;  // % of a core, per second, % of a core
};

Idle idle_of(const Subject& s, int seconds, pid_t xserver) {
  const pid_t pid = start(s.argv, s.env);
  if (pid < 0) return {};
  std::this_thread::sleep_for(std::chrono::seconds(seconds >= 10 ? 8 : 3));  // load and settle
  const auto fam = family(pid);
  auto look = [&] {
    Threads ours, x;
    for (pid_t p : fam) add_threads(p, ours);
    if (xserver > 0) add_threads(xserver, x);
    return std::pair{ours, x};
  };
  const auto [a0, x0] = look();
  const auto c0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto [a1, x1] = look();
  const double wall = std::chrono::duration<double>(Clock::now() - c0).count();
  const auto [ns, wakes] = since(a0, a1);
  const auto [x_ns, x_wakes] = since(x0, x1);
  (void)x_wakes;
  // The busiest threads, to tell where the time goes.
  std::vector<std::pair<double, std::string>> top, wakers;
  for (const auto& [tid, v] : a1) {
    auto it = a0.find(tid);
    const double d = v.first - (it == a0.end() ? 0 : it->second.first);
    const double w = v.second - (it == a0.end() ? 0 : it->second.second);
    std::string comm = read_all("/proc/" + tid.substr(0, tid.find('/')) + "/task/" + tid.substr(tid.find('/') + 1) + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    char line[160];
    std::snprintf(line, sizeof line, "%s %s: %.3f %%, %.1f wake-ups/s", s.name.c_str(), comm.c_str(), d / 1e9 / wall * 100.0,
                  w / wall);
    top.push_back({d, line});
    wakers.push_back({w, line});
  }
  std::sort(top.rbegin(), top.rend());
  std::sort(wakers.rbegin(), wakers.rend());
  for (size_t i = 0; i < top.size() && i < 3; ++i) std::printf("    %s\n", top[i].second.c_str());
  if (!wakers.empty()) std::printf("    most wake-ups: %s\n", wakers[0].second.c_str());
  stop(pid);
  return {ns / 1e9 / wall * 100.0, wakes / wall, x_ns / 1e9 / wall * 100.0};
}

// ----- starts

struct X {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  xcb_atom_t client_list = 0, pid = 0;
  X() {
    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return;
    screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    client_list = atom("_NET_CLIENT_LIST");
    pid = atom("_NET_WM_PID");
  }
  ~X() { xcb_disconnect(c); }
  bool ok() const { return screen != nullptr; }
  xcb_atom_t atom(const char* name) { return q::test::atom_of(c, name); }
  // Whether a window of the process is on screen.
  bool shown(pid_t owner) { return q::test::process_window_shown(c, screen->root, client_list, pid, owner); }
  // The share of sampled screen pixels that are near white.
  double white_share() {
    const uint16_t w = screen->width_in_pixels, h = screen->height_in_pixels;
    auto* img = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, w, h, ~0u), nullptr);
    if (!img) return 0;
    const uint8_t* px = xcb_get_image_data(img);
    const size_t len = size_t(xcb_get_image_data_length(img));
    size_t seen = 0, white = 0;
    for (uint32_t y = 0; y < h; y += 16)
      for (uint32_t x = 0; x < w; x += 16) {
        const size_t at = (size_t(y) * w + x) * 4;
        if (at + 3 > len) continue;
        ++seen;
        if (px[at] >= 0xF0 && px[at + 1] >= 0xF0 && px[at + 2] >= 0xF0) ++white;
      }
    std::free(img);
    return seen ? double(white) / double(seen) : 0;
  }
  // A desktop-type window of one colour under everything (#2050A0).
  xcb_window_t backdrop() {
    const xcb_window_t win = xcb_generate_id(c);
    const uint32_t values[] = {0x2050A0};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                      values);
    const xcb_atom_t type = atom("_NET_WM_WINDOW_TYPE"), desktop = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, type, XCB_ATOM_ATOM, 32, 1, &desktop);
    xcb_map_window(c, win);
    xcb_flush(c);
    return win;
  }
};

struct Starts {
  std::vector<double> shown_ms;  // launch to the window on screen
  int grabs = 0, white_grabs = 0;
};

void one_start(X& x, const Subject& s, Starts& out) {
  const pid_t pid = start(s.argv, s.env);
  if (pid < 0) return;
  const auto t0 = Clock::now();
  std::optional<Clock::time_point> shown;
  while (Clock::now() - t0 < std::chrono::seconds(20)) {
    const double white = x.white_share();
    ++out.grabs;
    if (white > 0.01) ++out.white_grabs;
    if (!shown && x.shown(pid)) {
      shown = Clock::now();
      out.shown_ms.push_back(std::chrono::duration<double, std::milli>(*shown - t0).count());
    }
    if (shown && Clock::now() - *shown > std::chrono::milliseconds(1500)) break;
  }
  stop(pid);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc > 1 && std::strcmp(argv[1], "--bare") == 0) return bare_window(argc, argv);
  const char* quick_env = std::getenv("QUORINS_BENCH_QUICK");
  const bool quick = quick_env && *quick_env;
  const int seconds = quick ? 2 : argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const int starts = quick ? 2 : argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs a desktop session: run bench/idle/run.sh\n");
    return 2;
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const AppHome home;
  if (home.dir.empty()) return 1;
  const Subject app{"app", {app_binary()}, home.env()}, bare{"bare window", {self, "--bare"}, {}};
  const pid_t xserver = x_server();

  // Idle: one after the other, so that the X server's time belongs to one of them.
  const Idle a = idle_of(app, seconds, xserver);
  const Idle b = idle_of(bare, seconds, xserver);
  std::printf("idle, %d s each after they settled (all their processes; X server meanwhile)\n", seconds);
  std::printf("                     CPU %% of a core   wake-ups/s   X server CPU %%\n");
  std::printf("  app               %10.3f      %10.1f   %10.3f\n", a.cpu, a.wakeups, a.x_cpu);
  std::printf("  bare window       %10.3f      %10.1f   %10.3f\n", b.cpu, b.wakeups, b.x_cpu);
  auto ratio = [](double x, double y) { return y > 0 ? x / y : 0.0; };
  std::printf("  ratio app / bare  %10.2f      %10.2f   %10.2f%s\n", ratio(a.cpu, b.cpu), ratio(a.wakeups, b.wakeups),
              ratio(a.x_cpu, b.x_cpu), xserver > 0 ? "" : "   (X server not found)");

  // Starts, over a backdrop of known colour with a compositor.
  X x;
  if (!x.ok()) {
    std::printf("starts skipped: no display\n");
  } else {
    const pid_t compositor = start({"/usr/bin/xcompmgr"}, {});
    x.backdrop();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Starts sa, sb;
    for (int i = 0; i < starts; ++i) {
      fs::remove_all(home.dir + "/data");  // a first start each time
      one_start(x, app, sa);
      one_start(x, bare, sb);
    }
    if (compositor > 0) stop(compositor);
    std::printf("starts: %d each, launch to the window on screen (median), screen grabs until 1.5 s after\n", starts);
    std::printf("  app          %8.1f ms   white in %d of %d grabs (%zu shown)\n", median(sa.shown_ms), sa.white_grabs,
                sa.grabs, sa.shown_ms.size());
    std::printf("  bare window  %8.1f ms   white in %d of %d grabs (%zu shown)\n", median(sb.shown_ms), sb.white_grabs,
                sb.grabs, sb.shown_ms.size());
    std::printf("  ratio app / bare (time to screen) %.2f\n", ratio(median(sa.shown_ms), median(sb.shown_ms)));
  }
  return 0;
}
