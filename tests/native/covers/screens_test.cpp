// Screen and focus commands on a fake desktop, as a page calls them.
#include <gtest/gtest.h>

#include <cmath>

#include "covers/covers.h"
#include "fake_desktop.h"

namespace {

using nlohmann::json;
using q::test::monitor;

// Runs the screen and focus commands through a dispatcher against the fake desktop. Every test
// gets a new fixture, but within a test the monitors, pointer, window and failures stay as last
// set, so later steps build on earlier ones.
struct Screens : ::testing::Test {
  q::shell::Dispatcher dispatcher;
  q::shell::States states;
  q::test::FakeDesktopApp app;

  void SetUp() override {
    q::covers::manage_hit_state(states);
    q::covers::register_covers_commands(dispatcher);
    // A default window: corner at (0, 0), 1920 by 1040, scale 1. Without an entry for the calling
    // label, reads of its position and scale would fail.
    app.wins["main"] = {};
  }
  q::shell::Reply call(const std::string& name, const json& args = json::object(), const std::string& label = "main") {
    q::shell::Call c;
    c.name = name;
    c.args = args;
    c.label = label;
    // The context holds plain pointers to the fixture's app and states, which live until the test
    // ends.
    c.ctx = {&app, &states};
    std::optional<q::shell::Reply> got;
    // The reply has to arrive before handle() returns, because it is written to a local variable.
    // If none has come by then, the caller gets the failure "no answer".
    EXPECT_TRUE(dispatcher.handle(std::move(c), [&](q::shell::Reply r) { got = std::move(r); }));
    return got ? std::move(*got) : q::shell::Reply(q::shell::Fail{"no answer"});
  }
  json value(const std::string& name, const json& args = json::object()) {
    auto r = call(name, args);
    EXPECT_FALSE(q::test::is_fail(r)) << name << ": " << q::test::fail_text(r);
    // After a failure a stand-alone string is returned, so the comparison in the test fails too
    // and nothing tries to read a value that is not there.
    return q::test::is_fail(r) ? json("failed") : q::test::value_of(r);
  }
};

// A monitor holds its left and top edges but not its right and bottom ones, so a point on a shared
// edge has one owner: x = 1920 is on the right monitor, and 3200 (1920 + 1280) is on none. At x =
// 2000, y = 1030 is below the right monitor, which is 1024 high, although the left one reaches
// further down.
TEST(MonitorAt, EdgesBelongToTheNextMonitor) {
  const auto left = q::covers::monitor_record(monitor(0, 0, 1920, 1080, 1040));
  const auto right = q::covers::monitor_record(monitor(1920, 0, 1280, 1024, 1024));
  const std::vector<q::MonitorRecord> both{left, right};
  struct Case {
    double x, y;
    int want;  // index, or -1 for none
  } cases[] = {
      {0, 0, 0},     {1919.9, 500, 0}, {1920, 500, 1}, {3199, 1023, 1}, {3200, 10, -1},
      {100, 1080, -1}, {2000, 1030, -1}, {-0.5, 10, -1}, {std::nan(""), 10, -1},
  };
  for (const auto& c : cases) {
    auto got = q::covers::monitor_at(both, c.x, c.y);
    if (c.want < 0) EXPECT_FALSE(got) << c.x << "," << c.y;
    else {
      ASSERT_TRUE(got) << c.x << "," << c.y;
      // The two monitors start at different x, so x alone tells which one was found.
      EXPECT_EQ(got->x, both[size_t(c.want)].x) << c.x << "," << c.y;
    }
  }
}

// The list is filled only when the monitors form a row with a primary one among them; otherwise it
// is empty. In the 299 px row the second monitor starts at y = 781 and the first ends at 1080, so
// they share 1080 - 781 = 299 pixels of height, which is not enough.
TEST_F(Screens, ScreensListsARowOnly) {
  struct Case {
    const char* what;
    std::vector<q::platform::Monitor> monitors;
    json want;
  } cases[] = {
      {"one monitor", {monitor(0, 0, 1920, 1080, 1040, true)}, json::array()},
      {"side by side, touching",
       {monitor(0, 0, 1920, 1080, 1040, true), monitor(1920, 0, 1280, 1024, 1000)},
       json::parse(R"([{"x":0.0,"w":1920.0,"top":0.0,"bottom":1040.0,"primary":true},
                      {"x":1920.0,"w":1280.0,"top":0.0,"bottom":1000.0,"primary":false}])")},
      {"299 px of shared height", {monitor(0, 0, 1920, 1080, 1080, true), monitor(1920, 781, 1920, 1080, 1080)},
       json::array()},
      {"stacked", {monitor(0, 0, 1920, 1080, 1080, true), monitor(0, 1080, 1920, 1080, 1080)}, json::array()},
      {"a row without a primary monitor", {monitor(0, 0, 1920, 1080, 1040), monitor(1920, 0, 1280, 1024, 1000)},
       json::array()},
  };
  for (auto& c : cases) {
    app.screens = c.monitors;
    EXPECT_EQ(value("screens"), c.want) << c.what;
  }

  // In the calling window's logical pixels, from its corner.
  app.screens = {monitor(-1280, 100, 1280, 1024, 1000), monitor(0, 0, 1920, 1080, 1040, true)};
  // With the corner at (-1280, 0) and scale 2, the left monitor's work area runs from 100 / 2 = 50
  // to (100 + 1000) / 2 = 550. The right monitor starts at (0 + 1280) / 2 = 640.
  app.wins["main"].pos = {-1280, 0};
  app.wins["main"].scale = 2.0;
  EXPECT_EQ(value("screens"), json::parse(R"([{"x":0.0,"w":640.0,"top":50.0,"bottom":550.0,"primary":false},
                                              {"x":640.0,"w":960.0,"top":0.0,"bottom":520.0,"primary":true}])"));

  // A window that cannot be read, or monitors that cannot be listed, give an empty list and not an
  // error.
  app.wins["main"].fail_reads = true;
  EXPECT_EQ(value("screens"), json::array());
  app.fail_monitors = true;
  EXPECT_EQ(value("screens"), json::array());
}

TEST_F(Screens, CursorScreen) {
  // The answer when the cursor, its monitor or the window cannot be placed. It has no x, and it
  // says one screen even while two monitors are set.
  const json short_answer = {{"here", true}, {"dir", 1}, {"screens", 1}};
  app.screens = {monitor(0, 0, 1920, 1080, 1040, true)};
  app.pointer = {300, 20};
  EXPECT_EQ(value("cursor_screen"), (json{{"here", true}, {"dir", 1}, {"x", 300.0}, {"screens", 1}}));

  // A row: the window covers it all.
  app.screens.push_back(monitor(1920, 0, 1280, 1024, 1000));
  app.pointer = {2500, 20};
  EXPECT_EQ(value("cursor_screen"), (json{{"here", true}, {"dir", 1}, {"screens", 2}}));

  // No row (a high monitor to the left, its work area starting at x = -1200): the cursor's
  // monitor against the window's, x in the cursor monitor's own logical pixels.
  app.screens = {monitor(0, 0, 1920, 1080, 1040, true), monitor(-1280, -1500, 1280, 1600, 1600, false, 2.0)};
  app.screens[1].work.x = -1200;
  app.pointer = {-100, -1000};
  // x is counted from the work area, not from the monitor's edge: (-100 + 1200) / 2 = 550. The
  // direction is -1 because the cursor's monitor lies to the left of the window's.
  EXPECT_EQ(value("cursor_screen"), (json{{"here", false}, {"dir", -1}, {"x", 550.0}, {"screens", 2}}));
  app.pointer = {1919, 5};
  EXPECT_EQ(value("cursor_screen"), (json{{"here", true}, {"dir", 1}, {"x", 1919.0}, {"screens", 2}}));
  // The window on the left monitor, the cursor on the right one.
  app.wins["main"].pos = {-1280, -1500};
  EXPECT_EQ(value("cursor_screen"), (json{{"here", false}, {"dir", 1}, {"x", 1919.0}, {"screens", 2}}));

  app.pointer = {5000, 5};  // on no monitor
  EXPECT_EQ(value("cursor_screen"), short_answer);
  app.pointer = {10, 10};
  app.wins["main"].fail_reads = true;
  EXPECT_EQ(value("cursor_screen"), short_answer);
  app.failing = {"cursor_position"};
  EXPECT_EQ(value("cursor_screen"), short_answer);
}

TEST_F(Screens, MoveToCursorScreen) {
  // Stacked monitors: the window goes to the one under the cursor, its own one included.
  app.screens = {monitor(0, 0, 1920, 1080, 1040, true), monitor(0, 1080, 1600, 900, 860)};
  // This point is on the lower monitor, so the window takes that work area: corner (0, 1080), size
  // 1600 by 860.
  app.pointer = {100, 1500};
  EXPECT_TRUE(value("move_to_cursor_screen").is_null());
  app.pointer = {100, 100};
  EXPECT_TRUE(value("move_to_cursor_screen").is_null());
  EXPECT_EQ(app.take_log(), (std::vector<std::string>{"position main 0 1080", "size main 1600 860", "position main 0 0",
                                                      "size main 1920 1040"}));

  // A row: laid over all of it.
  app.screens = {monitor(0, 0, 1920, 1080, 1040, true), monitor(1920, 0, 1280, 1024, 1000)};
  EXPECT_TRUE(value("move_to_cursor_screen").is_null());
  // The row is 1920 + 1280 = 3200 wide and reaches down to the lower of the two work areas, 1040.
  // A single call on a row asks for position and size twice, hence four lines.
  EXPECT_EQ(app.take_log(), (std::vector<std::string>{"position main 0 0", "size main 3200 1040", "position main 0 0",
                                                      "size main 3200 1040"}));

  app.screens = {monitor(0, 0, 1920, 1080, 1040, true)};
  // The first x beyond a monitor that is 1920 wide.
  app.pointer = {1920, 10};
  EXPECT_EQ(q::test::fail_text(call("move_to_cursor_screen")), "no screen there");
  app.pointer = {10, 10};
  app.failing = {"set_position"};
  EXPECT_EQ(q::test::fail_text(call("move_to_cursor_screen")), "refused");
  // The refused position is in the log because the fake logs before it refuses; the size was never
  // asked for.
  EXPECT_EQ(app.take_log(), (std::vector<std::string>{"position main 0 0"})) << "stops at the first failure";
  app.failing = {"cursor_position"};
  EXPECT_EQ(q::test::fail_text(call("move_to_cursor_screen")), "no cursor");
  app.failing.clear();
  app.fail_monitors = true;
  EXPECT_EQ(q::test::fail_text(call("move_to_cursor_screen")), "no monitors");
}

TEST_F(Screens, OnTopAndKeys) {
  EXPECT_TRUE(value("set_on_top", {{"on", false}}).is_null());
  EXPECT_TRUE(value("set_on_top", {{"on", true}}).is_null());
  EXPECT_TRUE(value("take_keys").is_null());
  // The opposite setting is taken off before the new one is put on, so the window is never asked
  // to be on top and at the bottom at once.
  EXPECT_EQ(app.take_log(), (std::vector<std::string>{"top main false", "bottom main true", "bottom main false",
                                                      "top main true", "focus main"}));
  // Refusals by the window system are swallowed and the page still gets null. Bad arguments,
  // checked below, do come back as failures.
  app.failing = {"set_always_on_top", "set_always_on_bottom", "set_focus"};
  EXPECT_TRUE(value("set_on_top", {{"on", false}}).is_null());
  EXPECT_TRUE(value("take_keys").is_null());
  EXPECT_EQ(q::test::fail_text(call("set_on_top", {{"on", "yes"}})),
            "invalid args `on` for command `set_on_top`: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(q::test::fail_text(call("set_on_top")),
            "invalid args `on` for command `set_on_top`: command set_on_top missing required key on");

  // Nothing seen of other programs yet: nothing to hand back to.
  q::covers::set_last_foreground_window(0);
  EXPECT_TRUE(value("give_keys_back").is_null());
}

}  // namespace
