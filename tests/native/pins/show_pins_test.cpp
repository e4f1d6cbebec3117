// The pins window through `show_pins` as a page calls it: built hidden, fitted, made
// click-through and only then shown; later only shown and hidden; gone again when a step fails.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "pins/pins.h"
#include "support/fake_app.h"
#include "support/private_x.h"

namespace q {
namespace {

// An app whose windows open, show, hide and close, with every request logged in order, and
// whose fit, click-through or show can be made to fail.
struct WindowApp : test::FakeApp {
  std::vector<shell::WindowOptions> opened;
  std::vector<std::string> log;
  std::string fail;  // "fit", "click-through" or "show"

  shell::Status open_window(const shell::WindowOptions& o) override {
    if (windows.count(o.label)) return "a window labelled " + o.label + " already exists";
    windows.insert(o.label);
    opened.push_back(o);
    log.push_back("open " + o.label);
    return std::nullopt;
  }
  shell::Status close_window(const std::string& label) override {
    log.push_back("close " + label);
    return windows.erase(label) ? shell::Status{} : shell::no_window_text(label);
  }
  shell::Status show_window(const std::string& label, bool visible) override {
    log.push_back((visible ? "show " : "hide ") + label);
    if (!windows.count(label)) return shell::no_window_text(label);
    return fail == "show" ? shell::Status("the window manager refused") : std::nullopt;
  }
  shell::Status set_position(const std::string& label, int32_t, int32_t) override {
    log.push_back("position " + label);
    return fail == "fit" ? shell::Status("the window manager said no") : std::nullopt;
  }
  shell::Status set_size(const std::string& label, uint32_t, uint32_t) override {
    log.push_back("size " + label);
    return std::nullopt;
  }
  shell::Status set_ignore_cursor_events(const std::string& label, bool ignore) override {
    log.push_back(std::string(ignore ? "click-through " : "clicks ") + label);
    return fail == "click-through" ? shell::Status("no input shape") : std::nullopt;
  }
  std::vector<std::string> take_log() { return std::exchange(log, {}); }
};

// Fitting reads the monitors of the display; a private one keeps the test apart from others.
struct ShowPins : ::testing::Test {
  std::unique_ptr<test::PrivateX> x;
  shell::Dispatcher dispatcher;
  shell::States states;
  WindowApp app;

  void SetUp() override {
    x = std::make_unique<test::PrivateX>(1280, 800);
    ASSERT_FALSE(x->display.empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", x->display.c_str(), 1);
    pins::register_pins_commands(dispatcher);
  }

  // "null", or the failure text.
  std::string call(bool on, const std::string& from = "main") {
    shell::Call c;
    c.name = "show_pins";
    c.args = {{"on", on}};
    c.label = from;
    c.ctx = {&app, &states};
    std::optional<shell::Reply> got;
    if (!dispatcher.handle(std::move(c), [&](shell::Reply r) { got = std::move(r); })) return "not found";
    return test::is_fail(*got) ? test::fail_text(*got) : test::value_of(*got).dump();
  }
};

using Log = std::vector<std::string>;

TEST_F(ShowPins, BuiltOnceHiddenThenShownAfterwardsOnlyShownAndHidden) {
  // Off before there is a window: nothing is made.
  EXPECT_EQ(call(false), "null");
  EXPECT_EQ(app.take_log(), Log{});
  EXPECT_EQ(app.windows, (std::set<std::string>{"main"}));

  EXPECT_EQ(call(true, "p2"), "null");
  EXPECT_EQ(app.take_log(), (Log{"open pins", "position pins", "size pins", "click-through pins", "show pins"}));
  ASSERT_EQ(app.opened.size(), 1u);
  const shell::WindowOptions& w = app.opened[0];
  EXPECT_EQ(w.label, "pins");
  EXPECT_EQ(w.page, "pins.html");
  EXPECT_EQ(w.title, "Quorins");
  EXPECT_FALSE(w.visible) << "shown only once it lies over the monitor and lets clicks through";
  EXPECT_TRUE(w.transparent && w.always_on_top && w.skip_taskbar);
  EXPECT_FALSE(w.decorations || w.resizable || w.focus);

  EXPECT_EQ(call(true, "main"), "null");
  EXPECT_EQ(app.take_log(), Log{"show pins"});
  EXPECT_EQ(call(false, "p3"), "null");
  EXPECT_EQ(app.take_log(), Log{"hide pins"});
  EXPECT_EQ(call(false, "pins"), "null");
  EXPECT_EQ(app.take_log(), Log{"hide pins"});
  EXPECT_EQ(call(true, "main"), "null");
  EXPECT_EQ(app.take_log(), Log{"show pins"});
  EXPECT_EQ(app.opened.size(), 1u) << "never built again";
  EXPECT_EQ(app.windows, (std::set<std::string>{"main", "pins"}));
}

// An always-on-top window left taking clicks would cover the desktop: it goes again, and the
// next call builds it afresh.
TEST_F(ShowPins, AWindowThatCannotBeFittedMadeClickThroughOrShownIsClosed) {
  struct Case {
    const char* fail;
    const char* text;
    Log log;
  } cases[] = {
      {"fit", "the window manager said no", {"open pins", "position pins", "close pins"}},
      {"click-through", "no input shape", {"open pins", "position pins", "size pins", "click-through pins", "close pins"}},
      {"show", "the window manager refused",
       {"open pins", "position pins", "size pins", "click-through pins", "show pins", "close pins"}},
  };
  for (const auto& c : cases) {
    app.fail = c.fail;
    EXPECT_EQ(call(true), c.text) << c.fail;
    EXPECT_EQ(app.take_log(), c.log) << c.fail;
    EXPECT_EQ(app.windows, (std::set<std::string>{"main"})) << c.fail;
  }
  app.fail.clear();
  EXPECT_EQ(call(true), "null");
  EXPECT_EQ(app.take_log(), (Log{"open pins", "position pins", "size pins", "click-through pins", "show pins"}));
  EXPECT_TRUE(app.has_window("pins"));
}

// Once it stands, a failing show or hide is answered, and the window stays.
TEST_F(ShowPins, AStandingWindowIsNeverClosed) {
  ASSERT_EQ(call(true), "null");
  app.take_log();
  app.fail = "show";
  for (bool on : {true, false}) {
    EXPECT_EQ(call(on), "the window manager refused") << on;
    EXPECT_EQ(app.take_log(), Log{on ? "show pins" : "hide pins"}) << on;
  }
  EXPECT_TRUE(app.has_window("pins"));
  EXPECT_EQ(app.opened.size(), 1u);
}

}  // namespace
}  // namespace q
