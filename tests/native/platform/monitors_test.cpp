/*
 * Plans a window rectangle from monitor records, first with hand-made records and then with
 * records read from a private X server. The table cases call the planner alone, so they need no
 * display. The display test changes the server's monitors with xrandr and its work area with
 * xprop, reads them back, and hands the result to the same planner. Each reading shows the server
 * as the tools last left it, so the tool calls and readings must keep their order.
 */
#include "platform/monitors.h"

#include <gtest/gtest.h>

#include "support/private_x.h"

namespace {

using q::MonitorRecord;
using q::test::PrivateX;
using q::test::run_tool;
using q::platform::WindowFit;
using q::platform::WindowRect;

// A monitor whose work area is the given rectangle (the full monitor is 40 px taller).
MonitorRecord mon(int32_t x, int32_t y, uint32_t w, uint32_t h) {
  MonitorRecord m;
  m.x = x, m.y = y, m.width = w, m.height = h + 40;
  m.work_x = x, m.work_y = y, m.work_w = w, m.work_h = h;
  return m;
}

// An empty `want` means the planner gives no rectangle, so the window is left alone.
struct FitCase {
  const char* what;
  std::vector<MonitorRecord> monitors;
  std::optional<MonitorRecord> primary;
  std::optional<WindowFit> want;
};

TEST(Monitors, FitWindowPlan) {
  const auto a = mon(0, 0, 1920, 1040);
  const auto b = mon(1920, 0, 1920, 1040);
  const auto below = mon(0, 1080, 1920, 1040);
  // Shared height is counted on work areas: 1080 - 781 = 299 fails, though the full monitors, 40
  // px taller, share 339. A row gets the bounding box of its work areas: with x from -1280 to 1920
  // and y from 0 to max(56 + 1024, 1040), the "left of the origin" case gives 3200 x 1080. Without
  // a row the answer is the `primary` argument's own work area, hence 1040 high where the listed
  // monitors have 1080.
  const FitCase cases[] = {
      {"one monitor: its work area, not the taskbar", {a}, a, WindowFit{{0, 0, 1920, 1040}, 1}},
      {"side by side: both, applied twice", {a, b}, a, WindowFit{{0, 0, 3840, 1040}, 2}},
      {"side by side listed right first", {b, a}, b, WindowFit{{0, 0, 3840, 1040}, 2}},
      {"stacked: the primary, even the lower one", {a, below}, below, WindowFit{{0, 1080, 1920, 1040}, 1}},
      {"299 px of shared height is no row", {mon(0, 0, 1920, 1080), mon(1920, 781, 1920, 1080)}, a,
       WindowFit{{0, 0, 1920, 1040}, 1}},
      {"300 px of shared height is a row", {mon(0, 0, 1920, 1080), mon(1920, 780, 1920, 1080)}, a,
       WindowFit{{0, 0, 3840, 1860}, 2}},
      {"a gap stays inside the span", {mon(0, 0, 1920, 1080), mon(2000, 0, 1280, 1024)}, a,
       WindowFit{{0, 0, 3280, 1080}, 2}},
      {"overlapping monitors are no row", {mon(0, 0, 1920, 1080), mon(1900, 0, 1920, 1080)}, a,
       WindowFit{{0, 0, 1920, 1040}, 1}},
      {"left of the origin", {mon(-1280, 56, 1280, 1024), a}, a, WindowFit{{-1280, 0, 3200, 1080}, 2}},
      {"three in a row", {mon(0, 0, 1280, 1024), mon(1280, 0, 1920, 1080), mon(3200, 100, 1280, 1024)}, a,
       WindowFit{{0, 0, 4480, 1124}, 2}},
      {"no row and no primary: leave it", {a, below}, std::nullopt, std::nullopt},
      {"no monitors and no primary", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(q::platform::fit_window_plan(c.monitors, c.primary), c.want) << c.what;
}

// An error text is recorded as a failure without ending the test; the empty result then stops the
// caller at its check of the monitor count.
q::platform::DisplayMonitors read_or_fail(const std::string& display) {
  auto got = q::platform::read_monitors(display.c_str());
  if (auto* text = std::get_if<std::string>(&got)) ADD_FAILURE() << *text;
  return std::holds_alternative<q::platform::DisplayMonitors>(got) ? std::get<q::platform::DisplayMonitors>(got)
                                                                : q::platform::DisplayMonitors{};
}

TEST(Monitors, ReadsVirtualMonitorsFromTheDisplay) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no desktop session";
  PrivateX x(2560, 1440);
  if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";

  auto plain = read_or_fail(x.display);
  ASSERT_EQ(plain.monitors.size(), 1u);
  EXPECT_EQ(plain.monitors[0].width, 2560u);
  EXPECT_EQ(plain.monitors[0].work_h, 1440u);
  // `primary` is an index into `monitors`, not a record.
  ASSERT_EQ(plain.primary, 0u);

  // Two virtual monitors side by side, the left one primary, and a bottom panel of 40 px.
  ASSERT_EQ(run_tool({"xrandr", "--setmonitor", "*left", "1280/338x1440/381+0+0", "screen"}, x.display), 0);
  // The left monitor already has the output "screen", so this one is made with "none".
  ASSERT_EQ(run_tool({"xrandr", "--setmonitor", "right", "1280/338x1440/381+1280+0", "none"}, x.display), 0);
  ASSERT_EQ(run_tool({"xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", "0, 0, 2560, 1400"},
                     x.display),
            0);
  auto two = read_or_fail(x.display);
  ASSERT_EQ(two.monitors.size(), 2u);
  ASSERT_TRUE(two.primary);
  // The index may be used only after the assertion that there is a primary.
  const MonitorRecord left = two.monitors[*two.primary];
  EXPECT_EQ(left.name, "left");
  EXPECT_EQ(left.height, 1440u);
  EXPECT_EQ(left.work_h, 1400u);
  EXPECT_EQ(q::platform::fit_window_plan(two.monitors, left), (WindowFit{{0, 0, 2560, 1400}, 2}));

  // The same screen cut into two stacked monitors, the lower one primary.
  ASSERT_EQ(run_tool({"xrandr", "--delmonitor", "left"}, x.display), 0);
  // Both old monitors must go first, or they would be counted with the stacked pair.
  ASSERT_EQ(run_tool({"xrandr", "--delmonitor", "right"}, x.display), 0);
  ASSERT_EQ(run_tool({"xrandr", "--setmonitor", "top", "2560/677x720/190+0+0", "screen"}, x.display), 0);
  ASSERT_EQ(run_tool({"xrandr", "--setmonitor", "*bottom", "2560/677x720/190+0+720", "none"}, x.display), 0);
  auto stacked = read_or_fail(x.display);
  ASSERT_EQ(stacked.monitors.size(), 2u);
  ASSERT_TRUE(stacked.primary);
  const MonitorRecord bottom = stacked.monitors[*stacked.primary];
  EXPECT_EQ(bottom.name, "bottom");
  // The work area still ends at y = 1400, so the lower monitor, from 720 to 1440, keeps 1400 - 720
  // = 680 px.
  EXPECT_EQ(q::platform::fit_window_plan(stacked.monitors, bottom), (WindowFit{{0, 720, 2560, 680}, 1}));
}

}  // namespace
