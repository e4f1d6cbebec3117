// The cursor watch's cost. First, on a private X server with openbox and 30 windows of other
// programs: one watch tick (pointer, active window, every window's state and frame, the hit
// test and the events for two overlay windows) beside one bare pointer query on the same
// display, with the X round trips of each. Second, the CPU the idle app uses (its web processes
// included) beside a loop that only queries the pointer every 30 ms, both over the same period.
// Usage: bench_covers [idle seconds (default 60; 0 skips the second)]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../desktop.h"
#include "covers/fake_desktop.h"
#include "covers/watch.h"
#include "support/x_session.h"

namespace {

using q::bench::AppHome;
using q::bench::app_binary;
using q::bench::family;
using q::bench::start;
using q::bench::stat_of;
using q::bench::stop;

using Clock = std::chrono::steady_clock;

struct Timing {
  double median = 0, mean = 0, max = 0;
};

template <class F>
Timing time_us(int reps, F&& fn) {
  std::vector<double> t;
  t.reserve(size_t(reps));
  for (int i = 0; i < reps; ++i) {
    const auto t0 = Clock::now();
    fn();
    t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(t.begin(), t.end());
  Timing out;
  out.median = t[t.size() / 2];
  for (double v : t) out.mean += v / double(t.size());
  out.max = t.back();
  return out;
}

void part_one() {
  q::test::XSession x;
  if (!x.ok()) {
    std::printf("watch tick skipped: no private X server with openbox\n");
    return;
  }
  std::vector<xcb_window_t> wins;
  for (int i = 0; i < 30; ++i)
    wins.push_back(x.window(int16_t(20 + 40 * (i % 10)), int16_t(20 + 60 * (i / 10)), 300, 200, 1, i % 2 == 0));
  if (!q::test::wait_for([&] {
        for (auto w : wins)
          if (!x.managed(w)) return false;
        return true;
      })) {
    std::printf("watch tick skipped: the window manager did not take the windows\n");
    return;
  }

  auto desk = q::platform::open_desktop_watch(x.display.c_str());
  q::test::FakeDesktopApp app;
  app.wins["main"] = {};
  app.wins["pins"] = {};
  app.screens = {q::test::monitor(0, 0, 1920, 1080, 1080, true)};
  q::covers::HitState hits;
  hits.set("main", {{{100, 100, 80, 120}}, {{0, 800, 400, 200}}, false});
  q::covers::CursorWatch watch(app, hits, *desk);
  q::platform::DesktopSnapshot snap;
  desk->snapshot(snap);
  const size_t covers = snap.covers.size();

  xcb_connection_t* c = xcb_connect(x.display.c_str(), nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto bare = [&] { std::free(xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr)); };

  const int reps = 3200;
  for (int i = 0; i < 64; ++i) bare(), watch.tick();  // warm up
  const Timing t_bare = time_us(reps, bare);
  const uint64_t trips0 = desk->round_trips();
  const Timing t_tick = time_us(reps, [&] { watch.tick(); });
  const double trips = double(desk->round_trips() - trips0) / reps;
  app.take_events();
  xcb_disconnect(c);

  std::printf("watch tick: %zu covers listed of 30 windows, still desktop and cursor\n", covers);
  std::printf("                        median      mean   slowest   round trips\n");
  std::printf("  bare pointer query  %7.1f us %7.1f us %7.1f us   1\n", t_bare.median, t_bare.mean, t_bare.max);
  std::printf("  one watch tick      %7.1f us %7.1f us %7.1f us   %.2f (every 32nd asks about every window)\n",
              t_tick.median, t_tick.mean, t_tick.max, trips);
  std::printf("  ratio tick / bare   %7.2f    %7.2f\n", t_tick.median / t_bare.median, t_tick.mean / t_bare.mean);
  std::printf("  (in the app each overlay window adds 2 requests to the shell's event loop per tick)\n");
}

// ----- idle CPU

// Clock ticks the process has run (user and system time, fields 14 and 15 of its stat).
long ticks_of(pid_t pid) {
  const auto f = stat_of(pid);
  return f.size() > 12 ? std::atol(f[11].c_str()) + std::atol(f[12].c_str()) : 0;
}

long family_ticks(pid_t root) {
  long sum = 0;
  for (pid_t p : family(root)) sum += ticks_of(p);
  return sum;
}

// The least a 30 ms watch costs: sleep, one pointer query, again.
int bare_loop() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::free(xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr));
  }
}

void part_two(int seconds) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  if (!std::getenv("DISPLAY")) {
    std::printf("idle CPU skipped: no desktop session (run through bench/run.sh)\n");
    return;
  }
  const std::string app_bin = app_binary();
  const AppHome home;
  if (home.dir.empty()) {
    std::printf("idle CPU skipped: no folder for the app's home\n");
    return;
  }
  const pid_t app = start({app_bin}, home.env());
  const pid_t loop = start({self}, {"QUORINS_BENCH_BARE_LOOP=1"});
  if (app < 0 || loop < 0) {
    std::printf("idle CPU skipped: could not start %s\n", app < 0 ? app_bin.c_str() : self.c_str());
    return;
  }
  // Let the page load and settle before counting.
  std::this_thread::sleep_for(std::chrono::seconds(8));
  const long hz = sysconf(_SC_CLK_TCK);
  const long a0 = family_ticks(app), b0 = ticks_of(loop);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const long a1 = family_ticks(app), b1 = ticks_of(loop);
  stop(app);
  stop(loop);

  const double app_cpu = double(a1 - a0) / double(hz) / wall * 100.0;
  const double loop_cpu = double(b1 - b0) / double(hz) / wall * 100.0;
  std::printf("idle CPU: idle for %d s (after 8 s to settle)\n", seconds);
  std::printf("  idle app, web processes included  %6.2f %% of one core\n", app_cpu);
  std::printf("  bare 30 ms pointer loop           %6.2f %% of one core\n", loop_cpu);
  if (loop_cpu > 0) std::printf("  ratio app / bare loop             %6.1f\n", app_cpu / loop_cpu);
  else std::printf("  ratio app / bare loop             (bare loop below the clock's resolution)\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (std::getenv("QUORINS_BENCH_BARE_LOOP")) return bare_loop();
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  part_one();
  if (seconds > 0) part_two(seconds);
  return 0;
}
