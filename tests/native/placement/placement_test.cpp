// Overlay windows laid over the monitors: which rectangle, in which order, and where it stops.
#include <gtest/gtest.h>

#include "placement/placement.h"
#include "support/fake_app.h"

namespace q {
namespace {

// Records the window requests and can fail the n-th one.
struct PlacingApp : test::FakeApp {
  std::vector<std::string> calls;
  // Counted from 0; -1 matches no call, so nothing fails.
  int fail_at = -1;
  shell::Status step(std::string what) {
    // Recorded before the check, so the failing request is in the list too: with fail_at 2, calls
    // ends up holding three entries.
    calls.push_back(std::move(what));
    if (int(calls.size()) - 1 == fail_at) return std::string("the window manager said no");
    return std::nullopt;
  }
  shell::Status set_position(const std::string& label, int32_t x, int32_t y) override {
    return step(label + " at " + std::to_string(x) + "," + std::to_string(y));
  }
  shell::Status set_size(const std::string& label, uint32_t w, uint32_t h) override {
    return step(label + " size " + std::to_string(w) + "x" + std::to_string(h));
  }
};

// The panel takes its height off the bottom of the work area: 1080 with a panel of 40 leaves 1040,
// while x, y and width stay the same.
MonitorRecord monitor(int32_t x, int32_t y, uint32_t w, uint32_t h, uint32_t panel = 0) {
  MonitorRecord m;
  m.x = x, m.y = y, m.width = w, m.height = h;
  m.work_x = x, m.work_y = y, m.work_w = w, m.work_h = h - panel;
  return m;
}

TEST(FitWindow, RowsOfMonitorsOrThePrimaryOne) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    // The second part is the index of the primary monitor in the list, or nullopt for none.
    platform::DisplayMonitors list;
    V calls;
  } cases[] = {
      {"one monitor: its work area, not the panel", {{monitor(0, 0, 1920, 1080, 40)}, 0},
       V{"main at 0,0", "main size 1920x1040"}},
      {"side by side: the span, placed twice",
       {{monitor(1920, 0, 1280, 1024), monitor(0, 0, 1920, 1080)}, 1},
       V{"main at 0,0", "main size 3200x1080", "main at 0,0", "main size 3200x1080"}},
      {"a gap in the row belongs to the span", {{monitor(0, 0, 1000, 800), monitor(1100, 0, 1000, 800)}, 0},
       V{"main at 0,0", "main size 2100x800", "main at 0,0", "main size 2100x800"}},
      {"stacked: the primary one, where the window stood does not matter",
       {{monitor(0, 0, 1920, 540), monitor(0, 540, 1920, 540)}, 1}, V{"main at 0,540", "main size 1920x540"}},
      {"299 pixels of shared height is not a row", {{monitor(0, 0, 960, 1080), monitor(960, 781, 960, 299)}, 1},
       V{"main at 960,781", "main size 960x299"}},
      {"300 pixels of shared height is a row", {{monitor(0, 0, 960, 1080), monitor(960, 780, 960, 300)}, 1},
       V{"main at 0,0", "main size 1920x1080", "main at 0,0", "main size 1920x1080"}},
      {"no primary: left where it is", {{monitor(0, 0, 800, 600)}, std::nullopt}, V{}},
  };
  // A row is laid over its whole span: monitors at 0 and 1920, 1920 and 1280 wide, give 3200 by
  // the larger height, 1080. Whether it is a row hangs on shared height: a monitor from 780 to
  // 1080 shares 300 pixels with its neighbour and joins, one from 781 shares 299 and does not.
  for (auto& c : cases) {
    PlacingApp a;
    // Success is also the answer when there is no primary monitor and nothing is requested.
    EXPECT_EQ(placement::fit_window_to_monitors(a, "main", c.list), std::nullopt) << c.name;
    EXPECT_EQ(a.calls, c.calls) << c.name;
  }
}

TEST(FitWindow, StopsAtTheFirstFailedRequest) {
  // Two monitors in a row take four requests, position and size twice over, so the loop below
  // fails each of them in turn.
  const platform::DisplayMonitors row{{monitor(0, 0, 1000, 800), monitor(1000, 0, 1000, 800)}, 0};
  for (int at = 0; at < 4; ++at) {
    PlacingApp a;
    a.fail_at = at;
    EXPECT_EQ(placement::fit_window_to_monitors(a, "main", row), "the window manager said no") << at;
    // Failing at index 1, for example, leaves two calls: the position and the failed size, with no
    // second round.
    EXPECT_EQ(a.calls.size(), size_t(at + 1)) << at;
  }
}

}  // namespace
}  // namespace q
