// Hit regions: the test itself, and set_hit as a page calls it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "covers/covers.h"
#include "support/fake_app.h"

namespace {

using q::covers::HitEntry;
using q::covers::HitState;
using q::covers::Rect;
using nlohmann::json;

// One row: the entry a window has set, the point asked about, whether another program's window
// lies over that point, and the answer wanted.
struct HitCase {
  const char* what;
  HitEntry entry;
  double x, y;
  bool over_cover;
  bool want;
};

// Calls the hit test directly on a state, without the command. Solid rectangles hold the mouse
// even where another program's window covers them, back rectangles only where none does, and
// interactive holds it at any point.
TEST(HitTest, Table) {
  const Rect bot{100, 200, 50, 80};
  const Rect room{0, 0, 400, 400};
  // The smallest double above 150, which is the right edge of bot (100 + 50). The edge itself is a
  // hit and this is not, so any tolerance in the comparison would fail the row.
  const double beyond = std::nextafter(150.0, 1e9);
  // Every ordered comparison with NaN is false. A test written as "not outside" would therefore
  // count it as a hit; the row using it expects a miss even with the room in both lists.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The entry's fields are the solid rectangles, the back rectangles and the interactive flag; a
  // rectangle's optional fifth number is its corner radius. Corners are judged by distance from
  // the centre of their arc. For the panel ending at (400, 300) with radius 16 that centre is
  // (384, 284): (399, 299) is about 21.2 away and misses, (390, 290) is about 8.5 away and hits.
  // For the round button, (6, 6) is about 53.7 from the centre (44, 44), beyond its radius of 44.
  const HitCase cases[] = {
      {"inside a solid rectangle", {{bot}, {}, false}, 120, 240, false, true},
      {"top-left corner is inside", {{bot}, {}, false}, 100, 200, false, true},
      {"right and bottom edges are inside", {{bot}, {}, false}, 150, 280, false, true},
      {"a hair beyond the right edge", {{bot}, {}, false}, beyond, 240, false, false},
      {"a hair above the top", {{bot}, {}, false}, 120, std::nextafter(200.0, 0.0), false, false},
      {"a solid rectangle wins over another program's window", {{bot}, {}, false}, 120, 240, true, true},
      {"back rectangle with nothing of other programs there", {{}, {room}, false}, 10, 10, false, true},
      {"back rectangle under another program's window", {{}, {room}, false}, 10, 10, true, false},
      {"interactive takes the whole window", {{}, {}, true}, -5000, 9e9, true, true},
      {"negative width holds nothing", {{Rect{100, 100, -10, 10}}, {}, false}, 95, 105, false, false},
      {"zero size holds its one point", {{Rect{5, 5, 0, 0}}, {}, false}, 5, 5, false, true},
      {"second rectangle decides when the first misses", {{Rect{0, 0, 1, 1}, bot}, {}, false}, 149, 279, false, true},
      {"a cursor that is not a number hits nothing", {{room}, {room}, false}, nan, 10, false, false},
      {"no rectangles", {{}, {}, false}, 0, 0, false, false},
      // A round button (88 px, radius 44) and a panel with 16 px corners: the cut-off corners let
      // the click through; the round edge itself and everything inside hold.
      {"a round button's corner", {{Rect{0, 0, 88, 88, 44}}, {}, false}, 6, 6, false, false},
      {"a round button's edge", {{Rect{0, 0, 88, 88, 44}}, {}, false}, 44, 0, false, true},
      {"a round button's middle", {{Rect{0, 0, 88, 88, 44}}, {}, false}, 44, 44, false, true},
      {"a rounded panel's corner", {{Rect{100, 100, 300, 200, 16}}, {}, false}, 399, 299, false, false},
      {"a rounded panel just inside its corner", {{Rect{100, 100, 300, 200, 16}}, {}, false}, 390, 290, false, true},
      {"a rounded panel's side beside the corner", {{Rect{100, 100, 300, 200, 16}}, {}, false}, 400, 250, false, true},
      {"a radius past half the box rounds it whole", {{Rect{0, 0, 40, 20, 500}}, {}, false}, 1, 1, false, false},
  };
  for (const auto& c : cases) {
    // A new state for each row, so no entry carries over from the row before.
    HitState s;
    s.set("main", c.entry);
    EXPECT_EQ(s.hit_test("main", c.x, c.y, c.over_cover), c.want) << c.what;
  }
  // Without an entry the answer is a plain miss, not an error.
  HitState empty;
  EXPECT_FALSE(empty.hit_test("main", 0, 0, false)) << "a window that never called set_hit";
}

// Sends set_hit through the dispatcher with JSON arguments, as a page would, and then reads the
// stored entry straight from the state. This covers both the parsing and what is kept.
struct SetHit : ::testing::Test {
  q::test::Invoker inv;
  HitState* hits = nullptr;
  void SetUp() override {
    // The pointer leads to the state managed in inv.states, the same one the command writes to, so
    // the tests see its effect without another command.
    hits = &q::covers::manage_hit_state(inv.states);
    q::covers::register_covers_commands(inv.dispatcher);
  }
  HitEntry entry(const std::string& label) { return hits->entry(label).first; }
};

TEST_F(SetHit, AcceptsObjectsArraysAndAnyNumbers) {
  // Objects and four-number arrays may be mixed in one list. Integers, fractions and exponents all
  // become doubles (1e3 is 1000), an array is read in the order x, y, w, h, and a key that is not
  // known is ignored.
  auto r = inv.call("set_hit", {{"rects", json::array({{{"x", 1}, {"y", -2}, {"w", 3.5}, {"h", 4}, {"extra", "ok"}},
                                                       {-1.25, 0, 1e3, 7}})},
                                {"interactive", false}});
  ASSERT_FALSE(q::test::is_fail(r)) << q::test::fail_text(r);
  EXPECT_TRUE(q::test::value_of(r).is_null());
  EXPECT_EQ(entry("main"), (HitEntry{{Rect{1, -2, 3.5, 4}, Rect{-1.25, 0, 1000, 7}}, {}, false}));
  // An object may carry its corner radius.
  inv.call("set_hit", {{"rects", json::array({{{"x", 0}, {"y", 0}, {"w", 88}, {"h", 88}, {"r", 44}}})}, {"interactive", false}});
  EXPECT_EQ(entry("main"), (HitEntry{{Rect{0, 0, 88, 88, 44}}, {}, false}));
}

TEST_F(SetHit, BackIsOptionalAndEachCallReplacesTheEntry) {
  const json rect = json::array({0, 0, 10, 10});
  inv.call("set_hit", {{"rects", json::array()}, {"back", json::array({rect})}, {"interactive", true}});
  EXPECT_EQ(entry("main").back.size(), 1u);
  // Without back, and with back null: both clear what was sent before.
  inv.call("set_hit", {{"rects", json::array({rect})}, {"interactive", false}});
  // The call before this one set interactive to true and one back rectangle. Both are gone, so a
  // call replaces the whole entry and does not merge into it.
  EXPECT_EQ(entry("main"), (HitEntry{{Rect{0, 0, 10, 10}}, {}, false}));
  inv.call("set_hit", {{"rects", json::array()}, {"back", json::array({rect})}, {"interactive", false}});
  inv.call("set_hit", {{"rects", json::array({rect})}, {"back", nullptr}, {"interactive", false}});
  EXPECT_EQ(entry("main"), (HitEntry{{Rect{0, 0, 10, 10}}, {}, false}));
  // What only shows is kept apart: it never takes the mouse.
  inv.call("set_hit", {{"rects", json::array()}, {"shown", json::array({rect})}, {"interactive", false}});
  // The shown rectangles are the fourth field of the entry. The point (5, 5) lies inside this one,
  // yet the hit test below must miss.
  EXPECT_EQ(entry("main"), (HitEntry{{}, {}, false, {Rect{0, 0, 10, 10}}}));
  EXPECT_FALSE(hits->hit_test("main", 5, 5, false));
}

TEST_F(SetHit, ABadArgumentFailsAndKeepsTheEntry) {
  // Stored first so that there is something to lose. It differs from what the bad calls below
  // carry, so an entry written before all the arguments were checked would show in the comparison
  // at the end.
  const json good = {{"rects", json::array({json::array({1, 2, 3, 4})})}, {"interactive", true}};
  ASSERT_FALSE(q::test::is_fail(inv.call("set_hit", good)));
  struct Bad {
    json args;
    const char* text;
  };
  // Each row has one fault, and the page gets the exact text: first the argument and the command,
  // then the reason. A missing key, a wrong type, a wrong number of elements and a negative radius
  // each have their own wording, so a change of wording has to be made here too.
  const Bad bad[] = {
      {{{"interactive", true}}, "invalid args `rects` for command `set_hit`: command set_hit missing required key rects"},
      {{{"rects", json::array()}}, "invalid args `interactive` for command `set_hit`: command set_hit missing required key interactive"},
      {{{"rects", json::array({{{"x", 1}, {"y", 2}, {"w", 3}}})}, {"interactive", false}},
       "invalid args `rects` for command `set_hit`: missing field `h`"},
      {{{"rects", json::array({json::array({1, 2, 3})})}, {"interactive", false}},
       "invalid args `rects` for command `set_hit`: invalid length 3, expected struct Rect with 4 elements"},
      {{{"rects", json::array({json::array({1, 2, 3, 4, 5})})}, {"interactive", false}},
       "invalid args `rects` for command `set_hit`: invalid length 5, expected struct Rect with 4 elements"},
      {{{"rects", json::array({json::array({1, "2", 3, 4})})}, {"interactive", false}},
       "invalid args `rects` for command `set_hit`: invalid type: string \"2\", expected f64"},
      {{{"rects", json::array()}, {"back", "none"}, {"interactive", false}},
       "invalid args `back` for command `set_hit`: invalid type: string \"none\", expected a sequence"},
      {{{"rects", json::array()}, {"back", json::array({7})}, {"interactive", false}},
       "invalid args `back` for command `set_hit`: invalid type: integer `7`, expected struct Rect"},
      {{{"rects", json::array()}, {"shown", json::array({7})}, {"interactive", false}},
       "invalid args `shown` for command `set_hit`: invalid type: integer `7`, expected struct Rect"},
      {{{"rects", json::array({{{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}, {"r", -1}}})}, {"interactive", false}},
       "invalid args `rects` for command `set_hit`: negative corner radius"},
      {{{"rects", json::array({{{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}, {"r", "8px"}}})}, {"interactive", false}},
       "invalid args `rects` for command `set_hit`: invalid type: string \"8px\", expected f64"},
      {{{"rects", json::array()}, {"interactive", "yes"}},
       "invalid args `interactive` for command `set_hit`: invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& b : bad) {
    auto r = inv.call("set_hit", b.args);
    EXPECT_EQ(q::test::fail_text(r), b.text) << b.args.dump();
  }
  // One check covers all the rows, since they ran against the same state with nothing reset in
  // between.
  EXPECT_EQ(entry("main"), (HitEntry{{Rect{1, 2, 3, 4}}, {}, true}));
}

// The entry is filed under the label of the calling window. The point (500, 500) is a hit for
// main, which is interactive, and a miss for p2, whose only rectangle ends at (5, 5), a corner
// that still counts as inside.
TEST_F(SetHit, EachWindowKeepsItsOwnEntry) {
  inv.call("set_hit", {{"rects", json::array()}, {"interactive", true}}, "main");
  inv.call("set_hit", {{"rects", json::array({json::array({0, 0, 5, 5})})}, {"interactive", false}}, "p2");
  EXPECT_TRUE(hits->hit_test("main", 500, 500, false));
  EXPECT_FALSE(hits->hit_test("p2", 500, 500, false));
  EXPECT_TRUE(hits->hit_test("p2", 5, 5, false));
  // No call came from this label, so its count of changes is still zero.
  EXPECT_EQ(hits->changes("pins"), 0u);
}

}  // namespace
