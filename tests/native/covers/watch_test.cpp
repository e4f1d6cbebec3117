// The cursor watch tick by tick on a fake desktop: what each page hears, when click-through
// switches, the refit check, and the end of the watch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "covers/watch.h"
#include "fake_desktop.h"

namespace {

using q::covers::CursorWatch;
using q::covers::HitEntry;
using q::covers::HitState;
using q::covers::Rect;
using q::platform::Cover;
using Events = std::vector<std::pair<std::string, std::string>>;

struct Watch : ::testing::Test {
  q::test::FakeDesktopApp app;
  q::test::FakeDesktop desk;
  HitState hits;
  CursorWatch watch{app, hits, desk};

  void SetUp() override {
    app.wins["main"] = {};
    app.screens = {q::test::monitor(0, 0, 1920, 1080, 1040, true)};
    desk.pointer(500, 500);
    q::covers::set_last_foreground_window(0);
  }
  // One tick, then the events it sent.
  std::vector<q::test::SentEvent> step() {
    EXPECT_TRUE(watch.tick());
    return app.take_events();
  }
};

TEST(WatchNumbers, LocalEdges) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int32_t v, origin;
    double scale;
    int32_t want;
  } cases[] = {
      {100, 0, 1.0, 100},
      {100, 40, 1.0, 60},
      {-300, 1920, 1.0, -2220},  // on a monitor left of the window: outside the page
      {3, 0, 2.0, 2},            // 1.5 rounds away from zero
      {-3, 0, 2.0, -2},          // -1.5 too
      {5, 0, 4.0, 1},            // 1.25
      {7, 0, 4.0, 2},            // 1.75
      {100, 0, 1.5, 67},         // 66.67
      {INT32_MAX, INT32_MIN, 1.0, INT32_MAX},
      {INT32_MIN, INT32_MAX, 1.0, INT32_MIN},
      {INT32_MAX, 0, 0.25, INT32_MAX},
      {10, 0, 0.0, INT32_MAX},  // infinity clamps
      {0, 0, 0.0, 0},           // 0/0 is not a number
      {10, 0, nan, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(q::covers::local_edge(c.v, c.origin, c.scale), c.want) << c.v << " - " << c.origin << " / " << c.scale;
}

TEST(WatchNumbers, QuarterCells) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    int64_t want;
  } cases[] = {
      {0.0, 0},     {0.12, 0},    {0.125, 1},   {-0.125, -1}, {0.37, 1},  {0.375, 2},
      {10.0, 40},   {-10.1, -40}, {1e300, INT64_MAX},          {-1e300, INT64_MIN},
      {inf, INT64_MAX}, {-inf, INT64_MIN}, {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(q::covers::quarter_cell(c.v), c.want) << c.v;
}

TEST(WatchNumbers, CoversText) {
  std::string out;
  q::covers::write_local_covers({}, 0, 0, 1.0, out);
  EXPECT_EQ(out, "[]");
  q::covers::write_local_covers({{10, 20, 30, 40}, {-1000, -5, 0, 7}}, 100, 10, 2.0, out);
  EXPECT_EQ(out, "[[-45,5,-35,15],[-550,-8,-50,-2]]");
}

TEST_F(Watch, FirstTickTellsEveryOverlayWindowAndSkipsPopOutChats) {
  app.wins["p2"] = {{1920, 0}, {1920, 1040}, 1.0};
  app.wins["chat"] = {};
  app.wins["chat-main-1"] = {};
  desk.next.covers = {{0, 0, 800, 600}, {700, 100, 1000, 400}};
  auto events = step();
  std::map<std::string, std::vector<std::string>> got;
  for (auto& e : events) got[e.label].push_back(e.event + " " + e.payload.dump());
  EXPECT_EQ(got["main"], (std::vector<std::string>{"covers [[0,0,800,600],[700,100,1000,400]]", "cursor [500.0,500.0,false]"}));
  EXPECT_EQ(got["p2"], (std::vector<std::string>{"covers [[-1920,0,-1120,600],[-1220,100,-920,400]]",
                                                 "cursor [-1420.0,500.0,false]"}));
  EXPECT_EQ(got["chat"].size(), 2u) << "a label of four bytes is no pop-out chat";
  EXPECT_FALSE(got.count("chat-main-1"));
  // Click-through set once on each window it serves, never on the pop-out chat.
  std::set<std::string> ignored;
  for (auto& l : app.take_log())
    if (l.rfind("ignore ", 0) == 0) ignored.insert(l);
  EXPECT_EQ(ignored, (std::set<std::string>{"ignore chat true", "ignore main true", "ignore p2 true"}));
}

TEST_F(Watch, SendsOnlyWhatChanged) {
  app.wins["main"].pos = {10, 20};
  app.wins["main"].scale = 2.0;
  step();
  EXPECT_TRUE(step().empty()) << "a still cursor over a still desktop";

  // (500 - 10) / 2 = 245; moving within the same quarter-pixel cell sends nothing.
  desk.pointer(500.2, 500.2);
  EXPECT_TRUE(step().empty());
  // 500.3 -> 245.15 -> round(980.6) = 981: a new cell, and the exact position is sent.
  desk.pointer(500.3, 500);
  watch.tick();
  auto ev = app.take("cursor");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].second, "[245.15,240.0,false]");

  // A press without movement, and its release: one event each.
  desk.pointer(500.3, 500, true);
  watch.tick();
  watch.tick();
  EXPECT_EQ(app.take("cursor"), (Events{{"main", "[245.15,240.0,true]"}}));
  desk.pointer(500.3, 500, false);
  watch.tick();
  EXPECT_EQ(app.take("cursor"), (Events{{"main", "[245.15,240.0,false]"}}));

  // Another program's window appears, then goes again: covers each time.
  desk.next.covers = {{11, 21, 51, 81}};
  watch.tick();
  watch.tick();
  EXPECT_EQ(app.take("covers"), (Events{{"main", "[[1,1,21,31]]"}}));
  desk.next.covers.clear();
  watch.tick();
  EXPECT_EQ(app.take("covers"), (Events{{"main", "[]"}}));
}

TEST_F(Watch, CursorThatIsNotANumberIsSentAsNull) {
  app.wins["main"].scale = 0.0;
  desk.pointer(0, 5);
  auto ev = step();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].event, "cursor");
  EXPECT_EQ(ev[1].payload.dump(), "[null,null,false]");
}

TEST_F(Watch, ClickThroughFollowsTheHitTest) {
  hits.set("main", HitEntry{{Rect{400, 400, 200, 200}}, {Rect{0, 0, 300, 300}}, false});
  step();
  EXPECT_EQ(app.take_log(), (std::vector<std::string>{"ignore main false"}));
  step();
  EXPECT_TRUE(app.take_log().empty()) << "unchanged: nothing sent to the window";

  // Over a back rectangle: clickable while no other program's window is under the cursor.
  desk.pointer(100, 100);
  step();
  EXPECT_TRUE(app.take_log().empty());
  desk.next.covers = {{50, 50, 101, 101}};
  step();
  EXPECT_EQ(app.take_log(), (std::vector<std::string>{"ignore main true"}));
  // The cover's right edge is exclusive.
  desk.pointer(101, 100);
  step();
  EXPECT_EQ(app.take_log(), (std::vector<std::string>{"ignore main false"}));
}

TEST_F(Watch, SwitchBackToClickThroughIsRetriedUntilItWorks) {
  hits.set("main", HitEntry{{Rect{400, 400, 200, 200}}, {}, false});
  step();
  app.take_log();
  desk.pointer(10, 10);
  app.failing = {"set_ignore_cursor_events"};
  step();
  step();
  EXPECT_EQ(app.take_log(), (std::vector<std::string>{"ignore main true", "ignore main true"}));
  app.failing.clear();
  step();
  step();
  EXPECT_EQ(app.take_log(), (std::vector<std::string>{"ignore main true"}));

  // A failed switch to clickable is not repeated until the result changes.
  app.failing = {"set_ignore_cursor_events"};
  desk.pointer(500, 500);
  step();
  step();
  EXPECT_EQ(app.take_log(), (std::vector<std::string>{"ignore main false"}));
}

TEST_F(Watch, AWindowWhoseReadsFailIsSkipped) {
  app.wins["p2"] = {};
  app.wins["p2"].fail_reads = true;
  auto ev = step();
  for (auto& e : ev) EXPECT_EQ(e.label, "main");
  for (auto& l : app.take_log()) EXPECT_EQ(l.find(" p2"), std::string::npos) << l;
  // Without a pointer no window is served at all.
  desk.next.have_pointer = false;
  desk.next.covers = {{0, 0, 1, 1}};
  EXPECT_TRUE(step().empty());
}

TEST_F(Watch, RemembersTheLastOtherProgramInFront) {
  step();
  EXPECT_EQ(q::covers::last_foreground_window(), 0u);
  desk.next.foreign_active = 0x1400007;
  step();
  desk.next.foreign_active = 0;  // our own window in front now
  step();
  EXPECT_EQ(q::covers::last_foreground_window(), 0x1400007u);
}

TEST_F(Watch, EndsWhenMainIsGoneLeavingTheOthersClickThrough) {
  app.wins["p2"] = {};
  app.wins["pins"] = {};
  hits.set("p2", HitEntry{{}, {}, true});
  step();
  app.take_log();
  app.wins.erase("main");
  EXPECT_FALSE(watch.tick());
  EXPECT_TRUE(app.take_events().empty());
  EXPECT_EQ(app.take_log(), (std::vector<std::string>{"ignore p2 true"})) << "pins was click-through already";
  app.wins.clear();
  EXPECT_FALSE(watch.tick());
}

TEST_F(Watch, RefitEveryHundredTicks) {
  app.wins["pins"] = {};
  app.wins["chat-main-1"] = {};
  // One monitor: the check runs on tick 0 but moves nothing.
  step();
  for (auto& l : app.take_log()) EXPECT_EQ(l.rfind("position", 0), std::string::npos) << l;

  // A second monitor to the right: within 100 ticks both overlays are laid over the row, twice.
  app.screens.push_back(q::test::monitor(1920, 0, 1280, 1024, 1000));
  for (int i = 1; i < 100; ++i) step();
  for (auto& l : app.take_log()) EXPECT_EQ(l.rfind("position", 0), std::string::npos) << "only every 100th tick";
  step();
  std::vector<std::string> moves;
  for (auto& l : app.take_log())
    if (l.rfind("position", 0) == 0 || l.rfind("size", 0) == 0) moves.push_back(l);
  EXPECT_EQ(moves, (std::vector<std::string>{"position main 0 0", "size main 3200 1040", "position main 0 0",
                                             "size main 3200 1040", "position pins 0 0", "size pins 3200 1040",
                                             "position pins 0 0", "size pins 3200 1040"}));
  // Lying over the row already: left alone.
  for (int i = 0; i < 100; ++i) step();
  for (auto& l : app.take_log()) EXPECT_EQ(l.rfind("position", 0), std::string::npos) << l;

  // The row breaks up: once over the primary monitor's work area, then never again.
  app.screens.pop_back();
  for (int i = 0; i < 100; ++i) step();
  moves.clear();
  for (auto& l : app.take_log())
    if (l.rfind("position", 0) == 0 || l.rfind("size", 0) == 0) moves.push_back(l);
  EXPECT_EQ(moves, (std::vector<std::string>{"position main 0 0", "size main 1920 1040", "position pins 0 0",
                                             "size pins 1920 1040"}));
  app.wins["main"].pos = {77, 77};
  for (int i = 0; i < 100; ++i) step();
  for (auto& l : app.take_log()) EXPECT_EQ(l.rfind("position", 0), std::string::npos) << l;
}

TEST_F(Watch, WithoutACompositorOnlyTheRegionsAreDrawn) {
  app.wins["p2"] = {};
  app.wins["chat"] = {};
  app.composited = false;
  step();
  // Nothing set yet: nothing of the overlays is drawn; other windows are left whole.
  ASSERT_TRUE(app.drawn.count("main"));
  EXPECT_EQ(app.drawn["main"], std::vector<q::shell::LogicalRect>{});
  EXPECT_EQ(app.drawn["p2"], std::vector<q::shell::LogicalRect>{});
  EXPECT_FALSE(app.drawn.count("chat"));

  // What takes the mouse, at the back or not, and what only shows (a speech bubble).
  hits.set("main", HitEntry{{Rect{10.5, 20.25, 30, 40}, Rect{0, 0, 0, 5}}, {Rect{-5, -5, 2, 2}}, false,
                            {Rect{100, 200, 50.5, 10}}});
  app.take_log();
  step();
  step();
  EXPECT_EQ(app.drawn["main"],
            (std::vector<q::shell::LogicalRect>{{10, 20, 31, 41}, {-5, -5, 2, 2}, {100, 200, 51, 10}}));
  int shaped = 0;
  for (auto& l : app.take_log()) shaped += l == "drawn main";
  EXPECT_EQ(shaped, 1) << "only when the regions change";

  // Rounded ones (a round button, a panel, a box lower than its two radii) are drawn with their
  // corners cut off: every pixel whose middle lies in the rounded box, and no pixel wholly outside it.
  const Rect round[] = {{10, 10, 88, 88, 44}, {200, 100, 300, 160, 16.5}, {600, 40, 120, 20, 16}};
  hits.set("main", HitEntry{{round[0], round[1]}, {}, false, {round[2]}});
  step();
  const auto parts = app.drawn["main"].value_or(std::vector<q::shell::LogicalRect>{});
  auto drawn = [&](int px, int py) {
    for (const auto& p : parts)
      if (p.x <= px && px < p.x + p.width && p.y <= py && py < p.y + p.height) return true;
    return false;
  };
  // The distance from a point to the rounded box (0 inside it).
  auto outside_by = [](const Rect& r, double px, double py) {
    const double rad = std::min({r.r, r.w / 2, r.h / 2});
    const double cx = std::clamp(px, r.x + rad, r.x + r.w - rad), cy = std::clamp(py, r.y + rad, r.y + r.h - rad);
    return std::max(0.0, std::hypot(px - cx, py - cy) - rad);
  };
  for (const auto& r : round) {
    for (int py = int(r.y) - 2; py < int(r.y + r.h) + 2; ++py) {
      for (int px = int(r.x) - 2; px < int(r.x + r.w) + 2; ++px) {
        if (q::covers::rect_contains(r, px + 0.5, py + 0.5)) {
          EXPECT_TRUE(drawn(px, py)) << "missing pixel " << px << "," << py;
        } else if (outside_by(r, px + 0.5, py + 0.5) > 0.71) {  // farther than half a diagonal
          EXPECT_FALSE(drawn(px, py)) << "black pixel " << px << "," << py;
        }
      }
    }
  }

  // A compositor starts: every overlay is drawn whole again.
  app.composited = true;
  step();
  EXPECT_EQ(app.drawn["main"], std::nullopt);
  EXPECT_EQ(app.drawn["p2"], std::nullopt);
}

TEST_F(Watch, AWindowOpenedAgainStartsAfresh) {
  app.wins["p2"] = {};
  step();
  app.wins.erase("p2");
  step();
  app.take_log();
  app.wins["p2"] = {};
  auto ev = step();
  int to_p2 = 0;
  for (auto& e : ev) to_p2 += e.label == "p2";
  EXPECT_EQ(to_p2, 2) << "covers and cursor again for the new page";
  EXPECT_EQ(app.take_log(), (std::vector<std::string>{"ignore p2 true"}));
}

}  // namespace
