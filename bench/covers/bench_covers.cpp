// The cursor watch's cost. First, on a private X server with openbox and 30 windows of other
// programs: one watch tick (pointer, active window, every window's state and frame, the hit
// test and the events for two overlay windows) beside one bare pointer query on the same
// display, with the X round trips of each. Second, the CPU the idle app uses (its web processes
// included) beside a loop that only queries the pointer every 30 ms, both over the same period.
// Usage: bench_covers [idle seconds (default 60; 0 skips the second)]
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "covers/fake_desktop.h"
#include "covers/watch.h"
#include "support/x_session.h"

extern char** environ;

namespace {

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

long ticks_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), {});
  const auto close = s.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(s.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; in >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) {
      stime = std::atol(field.c_str());
      break;
    }
  }
  return utime + stime;
}

pid_t parent_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), {});
  const auto close = s.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(s.substr(close + 2));
  std::string state;
  pid_t ppid = -1;
  in >> state >> ppid;
  return ppid;
}

// The process and everything below it.
std::vector<pid_t> family(pid_t root) {
  std::vector<pid_t> all, out{root};
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d))
      if (std::isdigit(static_cast<unsigned char>(e->d_name[0]))) all.push_back(pid_t(std::atoi(e->d_name)));
    closedir(d);
  }
  for (size_t i = 0; i < out.size(); ++i)
    for (pid_t p : all)
      if (parent_of(p) == out[i]) out.push_back(p);
  return out;
}

long family_ticks(pid_t root) {
  long sum = 0;
  for (pid_t p : family(root)) sum += ticks_of(p);
  return sum;
}

pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) env_s.push_back(*e);
  for (const auto& e : extra_env) env_s.push_back(e);
  std::vector<char*> env, a;
  for (auto& s : env_s) env.push_back(s.data());
  env.push_back(nullptr);
  std::vector<std::string> args = argv;
  for (auto& s : args) a.push_back(s.data());
  a.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, a[0], &fa, nullptr, a.data(), env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void stop(pid_t pid) {
  const auto fam = family(pid);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  for (pid_t p : fam)
    if (p != pid) ::kill(p, SIGTERM);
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
  const char* bin = std::getenv("QUORINS_BIN");
  const std::string app_bin = bin ? bin : (std::filesystem::path(self).parent_path() / "quorins").string();
  char tmpl[] = "/tmp/quorins-bench-XXXXXX";
  const std::string home = mkdtemp(tmpl) ? tmpl : "/tmp";
  const pid_t app = start({app_bin}, {"XDG_DATA_HOME=" + home + "/data", "XDG_CACHE_HOME=" + home + "/cache",
                                      "XDG_CONFIG_HOME=" + home + "/config"});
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
  std::filesystem::remove_all(home);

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
