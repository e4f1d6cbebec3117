// The desktop as the watch reads it from a real X server with openbox: other programs' windows
// with their frames, topmost first; what is left out; the active window; the pointer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/desktop_watch.h"
#include "support/x_session.h"

namespace {

using q::platform::Cover;
using q::platform::DesktopSnapshot;
using q::test::XSession;

struct Desktop : ::testing::Test {
  std::unique_ptr<XSession> x;
  std::unique_ptr<q::platform::DesktopWatch> watch;
  DesktopSnapshot snap;

  void SetUp() override {
    x = std::make_unique<XSession>();
    if (!x->ok()) GTEST_SKIP() << "no private X server with openbox (Xvfb or openbox missing)";
    watch = q::platform::open_desktop_watch(x->display.c_str());
    ASSERT_TRUE(watch);
  }
  DesktopSnapshot& look() {
    EXPECT_TRUE(watch->snapshot(snap));
    return snap;
  }
  Cover frame(xcb_window_t w) {
    auto b = x->frame_of(w);
    return {b.left, b.top, b.right, b.bottom};
  }
};

std::string show(const std::vector<Cover>& v) {
  std::string s;
  for (auto& c : v)
    s += "[" + std::to_string(c.left) + "," + std::to_string(c.top) + "," + std::to_string(c.right) + "," +
         std::to_string(c.bottom) + "]";
  return s;
}

TEST_F(Desktop, CoversAreOtherProgramsVisibleWindowsTopmostFirst) {
  const uint32_t other = 1, ours = uint32_t(::getpid());
  const xcb_window_t a = x->window(100, 100, 200, 100, other);
  const xcb_window_t b = x->window(150, 150, 300, 200, 0);  // no pid: not ours either
  const xcb_window_t bare = x->window(600, 100, 100, 80, other, false);
  const xcb_window_t mini = x->window(900, 500, 100, 100, other);
  const xcb_window_t away = x->window(900, 700, 100, 100, other);
  x->window(50, 600, 150, 150, ours);
  x->window(0, 0, 1920, 1080, other, false, [&](xcb_window_t w) {
    // Another program's click-through overlay: no input shape at all.
    xcb_shape_rectangles(x->c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, w, 0, 0, 0, nullptr);
  });
  x->window(0, 0, 1920, 1080, other, false, [&](xcb_window_t w) {
    x->set_cardinals(w, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, {x->atom("_NET_WM_WINDOW_TYPE_DESKTOP")});
  });
  const xcb_window_t never = xcb_generate_id(x->c);
  xcb_create_window(x->c, XCB_COPY_FROM_PARENT, never, x->root, 10, 10, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_flush(x->c);
  ASSERT_TRUE(q::test::wait_for([&] { return x->managed(mini) && x->managed(away); }));

  // Minimised, and sent to the second desktop.
  x->client_message(mini, "WM_CHANGE_STATE", {3});
  x->client_message(away, "_NET_WM_DESKTOP", {1, 2});

  std::vector<Cover> want;
  ASSERT_TRUE(q::test::wait_for([&] {
    want = {frame(bare), frame(b), frame(a)};
    return look().covers == want;
  })) << "got " << show(snap.covers) << ", want " << show(want);

  // The undecorated window is exactly where it was put; the others include their frames.
  EXPECT_EQ(want[0], (Cover{600, 100, 700, 180}));
  EXPECT_GT(want[2].right - want[2].left, 200);
  EXPECT_GT(want[2].bottom - want[2].top, 100);

  // Raising the lowest one brings it to the front of the list.
  x->client_message(a, "_NET_ACTIVE_WINDOW", {2, 0, 0});
  ASSERT_TRUE(q::test::wait_for([&] {
    want = {frame(a), frame(bare), frame(b)};
    return look().covers == want;
  })) << "got " << show(snap.covers);

  // Back from the second desktop: it shows again.
  x->client_message(away, "_NET_WM_DESKTOP", {0, 2});
  auto listed = [&](xcb_window_t w) {
    const auto& c = look().covers;
    return std::find(c.begin(), c.end(), frame(w)) != c.end();
  };
  ASSERT_TRUE(q::test::wait_for([&] { return listed(away); })) << "got " << show(snap.covers);

  // Moved and resized: the new frame. Made click-through later on: gone from the list.
  const uint32_t place[] = {1200, 600, 333, 222};
  xcb_configure_window(x->c, bare, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                       XCB_CONFIG_WINDOW_HEIGHT, place);
  xcb_flush(x->c);
  ASSERT_TRUE(q::test::wait_for([&] { return frame(bare) == Cover{1200, 600, 1533, 822} && listed(bare); }))
      << "got " << show(snap.covers);
  xcb_shape_rectangles(x->c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, b, 0, 0, 0, nullptr);
  xcb_flush(x->c);
  ASSERT_TRUE(q::test::wait_for([&] { return !listed(b) && listed(a); })) << "got " << show(snap.covers);
}

TEST_F(Desktop, ANewWindowIsListedOnceItShows) {
  look();
  const xcb_window_t w = x->window(300, 300, 200, 150, 1);
  // Shown (its frame mapped) as the test's own connection sees it, then at most a look or two
  // later in the list: far sooner than the periodic full look.
  // Looking all the while, so the watch may meet the window before its frame shows.
  ASSERT_TRUE(q::test::wait_for([&] {
    look();
    auto* a = xcb_get_window_attributes_reply(x->c, xcb_get_window_attributes(x->c, w), nullptr);
    const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    return shown && x->managed(w);
  }));
  bool listed = false;
  for (int i = 0; i < 3 && !listed; ++i) {
    const auto& c = look().covers;
    listed = std::find(c.begin(), c.end(), frame(w)) != c.end();
  }
  EXPECT_TRUE(listed) << "got " << show(snap.covers);
}

TEST_F(Desktop, ActiveWindowOfAnotherProgramAndHandingTheKeyboardBack) {
  const xcb_window_t theirs = x->window(100, 100, 300, 200, 1);
  const xcb_window_t mine = x->window(500, 100, 300, 200, uint32_t(::getpid()));
  ASSERT_TRUE(q::test::wait_for([&] { return x->managed(theirs) && x->managed(mine); }));

  x->client_message(theirs, "_NET_ACTIVE_WINDOW", {2, 0, 0});
  ASSERT_TRUE(q::test::wait_for([&] { return look().foreign_active == theirs; }));
  x->client_message(mine, "_NET_ACTIVE_WINDOW", {2, 0, 0});
  ASSERT_TRUE(q::test::wait_for([&] { return x->active() == mine; }));
  EXPECT_EQ(look().foreign_active, 0u) << "our own window in front";

  EXPECT_TRUE(q::platform::activate_window(theirs, x->display.c_str()));
  EXPECT_TRUE(q::test::wait_for([&] { return x->active() == theirs; }));

  xcb_destroy_window(x->c, mine);
  xcb_flush(x->c);
  ASSERT_TRUE(q::test::wait_for([&] { return !x->managed(mine); }));
  EXPECT_FALSE(q::platform::activate_window(mine, x->display.c_str())) << "a window that is gone";
  EXPECT_FALSE(q::platform::activate_window(0, x->display.c_str()));

  // Busy: the window in front is full-screen.
  EXPECT_FALSE(q::platform::full_screen_in_front(x->display.c_str()));
  x->client_message(theirs, "_NET_WM_STATE", {1, x->atom("_NET_WM_STATE_FULLSCREEN"), 0, 2});
  EXPECT_TRUE(q::test::wait_for([&] { return q::platform::full_screen_in_front(x->display.c_str()); }));
}

TEST_F(Desktop, PointerAndPrimaryButton) {
  const auto& d = x->display;
  ASSERT_EQ(q::test::run_tool({"xdotool", "mousemove", "321", "123"}, d), 0);
  look();
  ASSERT_TRUE(snap.have_pointer);
  EXPECT_EQ(snap.pointer_x, 321);
  EXPECT_EQ(snap.pointer_y, 123);
  EXPECT_FALSE(snap.primary_down);
  ASSERT_EQ(q::test::run_tool({"xdotool", "mousedown", "1"}, d), 0);
  EXPECT_TRUE(look().primary_down);
  ASSERT_EQ(q::test::run_tool({"xdotool", "mouseup", "1"}, d), 0);
  EXPECT_FALSE(look().primary_down);

  // Swapped buttons: the right button is the primary one.
  ASSERT_EQ(q::test::run_tool({"xmodmap", "-e", "pointer = 3 2 1"}, d), 0);
  ASSERT_EQ(q::test::run_tool({"xdotool", "mousedown", "3"}, d), 0);
  EXPECT_TRUE(look().primary_down);
  ASSERT_EQ(q::test::run_tool({"xdotool", "mouseup", "3"}, d), 0);
  ASSERT_EQ(q::test::run_tool({"xdotool", "mousedown", "1"}, d), 0);
  EXPECT_FALSE(look().primary_down);
  q::test::run_tool({"xdotool", "mouseup", "1"}, d);
}

// The watch sleeps through a still desktop and wakes for the pointer's motion and buttons, for
// a window that changes, and when asked to from another thread.
TEST_F(Desktop, WaitsForChangesInsteadOfPolling) {
  ASSERT_TRUE(watch->hears_pointer()) << "the X server offers no XInput 2.2 raw events";
  const auto& d = x->display;
  const xcb_window_t other = x->window(100, 100, 200, 100, 1);
  look();
  auto settle = [&] { while (watch->wait_for_change(200)) look(); };
  settle();
  EXPECT_FALSE(watch->wait_for_change(300)) << "nothing changed";

  ASSERT_EQ(q::test::run_tool({"xdotool", "mousemove_relative", "5", "5"}, d), 0);  // motion of a device
  EXPECT_TRUE(watch->wait_for_change(10000));
  settle();
  ASSERT_EQ(q::test::run_tool({"xdotool", "mousedown", "1"}, d), 0);
  EXPECT_TRUE(watch->wait_for_change(10000));
  EXPECT_TRUE(look().primary_down);
  ASSERT_EQ(q::test::run_tool({"xdotool", "mouseup", "1"}, d), 0);
  EXPECT_TRUE(watch->wait_for_change(10000));
  settle();

  const uint32_t place[] = {400, 300};
  xcb_configure_window(x->c, other, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
  xcb_flush(x->c);
  EXPECT_TRUE(watch->wait_for_change(10000));
  settle();

  std::thread waker([&] { watch->wake(); });
  EXPECT_TRUE(watch->wait_for_change(10000));
  waker.join();
}

}  // namespace
