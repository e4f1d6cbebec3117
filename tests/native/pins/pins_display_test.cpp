// The pins window in the real shell on a private X server with openbox: laid over the monitor,
// kept above, out of the taskbar and click-through when it first shows; hidden and shown again
// as the same window, still click-through. The shell's event loop never returns, so the test
// runs the app in a child of its own.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>

#include "pins/pins.h"
#include "shell/gtk_app.h"
#include "support/x_session.h"

namespace q {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChildMarker = "QUORINS_TEST_PINS_CHILD";

std::string tool_output(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// What the X server says of a window: where it lies on the root, its size, whether it is
// mapped, whether it takes any clicks, and its window-manager states.
struct Seen {
  int x = -1, y = -1, w = 0, h = 0;
  bool viewable = false;
  bool takes_clicks = true;
  bool above = false, skip_taskbar = false;
};

Seen look(xcb_connection_t* c, xcb_window_t root, xcb_window_t win) {
  Seen s;
  if (auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, win), nullptr)) {
    s.w = g->width, s.h = g->height;
    std::free(g);
  }
  if (auto* t = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, win, root, 0, 0), nullptr)) {
    s.x = t->dst_x, s.y = t->dst_y;
    std::free(t);
  }
  if (auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, win), nullptr)) {
    s.viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
  }
  if (auto* r = xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, win, XCB_SHAPE_SK_INPUT), nullptr)) {
    s.takes_clicks = r->rectangles_len > 0;
    std::free(r);
  }
  for (uint32_t st : test::cardinals_of(c, win, test::atom_of(c, "_NET_WM_STATE"), XCB_ATOM_ATOM)) {
    s.above = s.above || st == test::atom_of(c, "_NET_WM_STATE_ABOVE");
    s.skip_taskbar = s.skip_taskbar || st == test::atom_of(c, "_NET_WM_STATE_SKIP_TASKBAR");
  }
  return s;
}

// The scenario, on a thread beside the app's event loop.
void scenario(shell::App& app) {
  EXPECT_EQ(pins::show_pins(app, false), std::nullopt);
  EXPECT_FALSE(app.has_window("pins"));

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;

  EXPECT_EQ(pins::show_pins(app, true), std::nullopt);
  ASSERT_TRUE(app.has_window("pins"));
  const std::string find = "xdotool search --onlyvisible --name '^Quorins$' 2>/dev/null";
  std::string xid;
  ASSERT_TRUE(test::wait_for([&] { return !(xid = tool_output(find)).empty(); }));
  const xcb_window_t win = xcb_window_t(std::stoul(xid));
  Seen s;
  EXPECT_TRUE(test::wait_for([&] {
    s = look(c, root, win);
    return s.x == 0 && s.y == 0 && s.w == 1280 && s.h == 800 && s.above && s.skip_taskbar;
  })) << s.x << "," << s.y << " " << s.w << "x" << s.h << " above " << s.above << " skip " << s.skip_taskbar;
  EXPECT_TRUE(s.viewable);
  EXPECT_FALSE(s.takes_clicks);

  EXPECT_EQ(pins::show_pins(app, false), std::nullopt);
  EXPECT_TRUE(test::wait_for([&] { return !look(c, root, win).viewable; }));
  EXPECT_TRUE(app.has_window("pins"));

  // Shown again: the same window, still letting every click through.
  EXPECT_EQ(pins::show_pins(app, true), std::nullopt);
  EXPECT_TRUE(test::wait_for([&] { return look(c, root, win).viewable; }));
  EXPECT_EQ(tool_output(find), xid);
  s = look(c, root, win);
  EXPECT_FALSE(s.takes_clicks);
  EXPECT_EQ(std::vector<int>({s.x, s.y, s.w, s.h}), std::vector<int>({0, 0, 1280, 800}));
  xcb_disconnect(c);
}

TEST(PinsOnADisplay, LaidOverTheMonitorClickThroughAndKeptWhenHidden) {
  if (std::getenv(kChildMarker)) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto* app = new shell::App(shell::App::Options{false, true});
    app->set_setup([](shell::App& a) -> shell::Status {
      std::thread([&a] {
        scenario(a);
        std::fflush(stdout);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
      }).detach();
      return std::nullopt;
    });
    shell::WindowOptions owner;
    owner.label = "main";
    owner.page = "pins.html";
    owner.title = "Owner";
    app->run({owner});
  }
  test::XSession x(1280, 800);
  ASSERT_TRUE(x.ok()) << "no private X server with openbox (Xvfb or openbox missing)";
  EXPECT_TRUE(test::run_self_on_display(x.display, kChildMarker, "PinsOnADisplay.*")) << "the app's run failed";
}

}  // namespace
}  // namespace q
