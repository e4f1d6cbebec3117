// chat_window as a page calls it, against an app that records its window requests; the
// placement rule on synthetic monitors.
#include <gtest/gtest.h>

#include "chat/chat.h"
#include "support/fake_app.h"

namespace q {
namespace {

using nlohmann::json;

// Stands in for the app and keeps two records: `opened` holds the full options of windows that
// were opened, `requests` the order of calls across the methods. The `windows` set from FakeApp
// decides whether a label is taken. A Status with text is a failure, an empty one a success.
struct PopApp : test::FakeApp {
  std::vector<shell::WindowOptions> opened;
  std::vector<std::string> requests;
  std::vector<platform::Monitor> screens;
  // Makes monitors() fail, which is not the same as an empty `screens`: that succeeds with no
  // monitors.
  bool no_monitors = false;

  shell::Status open_window(const shell::WindowOptions& o) override {
    // Refused before anything is recorded, so a failed open leaves no trace in `opened` or
    // `requests`.
    if (windows.count(o.label)) return "a window labelled " + o.label + " already exists";
    windows.insert(o.label);
    opened.push_back(o);
    requests.push_back("open " + o.label);
    return std::nullopt;
  }
  // This and show_window answer with a failure that must not stop the command: the second-call
  // test still expects success and the focus request at the end.
  shell::Status unminimize(const std::string& label) override {
    requests.push_back("unminimize " + label);
    return std::string("not minimised");  // ignored
  }
  shell::Status show_window(const std::string& label, bool) override {
    requests.push_back("show " + label);
    return std::string("already shown");  // ignored
  }
  shell::Status set_focus(const std::string& label) override {
    requests.push_back("focus " + label);
    return std::nullopt;
  }
  shell::Outcome<std::vector<platform::Monitor>> monitors() override {
    if (no_monitors) return shell::Outcome<std::vector<platform::Monitor>>::fail("no display");
    return shell::Outcome<std::vector<platform::Monitor>>::ok(screens);
  }
};

// Position and size are physical pixels; the placement rule divides them by the scale. The work
// area equals the bounds, as if no panel took any room.
platform::Monitor screen(int32_t x, int32_t y, uint32_t w, uint32_t h, double scale) {
  platform::Monitor m;
  m.bounds = {x, y, w, h};
  m.work = m.bounds;
  m.scale = scale;
  return m;
}

struct ChatWindow : ::testing::Test {
  test::Invoker inv;
  PopApp app;
  void SetUp() override { chat::register_chat_commands(inv.dispatcher); }
  // `from` is the label of the calling window, which the command takes as the owner. The reply
  // must arrive before handle() returns, because `got` is read straight afterwards and the
  // callback refers to this frame.
  shell::Reply call(json args, const std::string& from = "main") {
    shell::Call c;
    c.name = "chat_window";
    c.args = std::move(args);
    c.label = from;
    c.ctx = {&app, &inv.states};
    std::optional<shell::Reply> got;
    inv.dispatcher.handle(std::move(c), [&](shell::Reply r) { got = std::move(r); });
    return std::move(*got);
  }
};

TEST(PopLabels, OnlyTheOwnersOwnNumberedLabels) {
  // One to eight ASCII digits must follow the owner's prefix: eight pass, nine or none fail. The
  // last two rows show that a pop-out cannot own windows itself, even when the label has the right
  // prefix.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"main", "chat-main-1", true},         {"main", "chat-main-12345678", true},
      {"main", "chat-main-123456789", false}, {"main", "chat-main-", false},
      {"main", "chat-main-1a", false},        {"main", "chat-main--1", false},
      {"main", "chat-p2-1", false},           {"main", "chat-main-\xd9\xa1", false},
      {"p2", "chat-p2-1", true},              {"p2", "chat-main-1", false},
      {"chat-main-1", "chat-chat-main-1-1", false}, {"chat-main-1", "chat-main-2", false},
  };
  for (const auto& [owner, label, ok] : cases) EXPECT_EQ(chat::pop_label_allowed(owner, label), ok) << owner << " " << label;
}

// 1920 x 1080 physical at 1.5 is 1280 x 720 logical: the point 80 px in must lie on it
// horizontally, a 30 px band from the top vertically.
TEST(PopPlacement, OnAScaledMonitor) {
  const std::vector<platform::Monitor> one = {screen(0, 0, 1920, 1080, 1.5)};
  // Both edges count as inside: 1200 + 80 = 1280 and 690 + 30 = 720 pass, while 1250 + 80 = 1330
  // and 700 + 30 = 730 do not. On the left -70 + 80 = 10 is on the monitor and -81 + 80 = -1 is
  // off it.
  const std::tuple<double, double, bool> cases[] = {
      {100, 100, true}, {1250, 100, false}, {100, 700, false}, {-70, 100, true},
      {-81, 100, false}, {1200, 690, true}, {100, -1, false},
  };
  for (const auto& [x, y, ok] : cases) EXPECT_EQ(chat::place_on_monitors(one, x, y), ok) << x << "," << y;
  // A second monitor to the right, at its own scale: its logical rectangle starts at 1920 / 1.
  const std::vector<platform::Monitor> two = {screen(0, 0, 1920, 1080, 1.5), screen(1920, 0, 1280, 1024, 1)};
  // 1900 + 80 = 1980 lies on the second monitor, which runs from 1920 to 3200, and 900 + 30 = 930
  // is within its 1024.
  EXPECT_TRUE(chat::place_on_monitors(two, 1900, 900));
  // 1380 falls in the gap between the first monitor's logical end at 1280 and the second one's
  // start at 1920.
  EXPECT_FALSE(chat::place_on_monitors(two, 1300, 900));
  EXPECT_FALSE(chat::place_on_monitors({}, 100, 100));
}

TEST_F(ChatWindow, OpensWithClampedSizesAndCutTitle) {
  app.screens = {screen(0, 0, 1920, 1080, 1.5)};
  const std::string long_title = std::string(99, 'a') + "\xc3\xa9";
  // Both sizes are under the minimum, so 100 becomes 300 and 200 becomes 320.
  ASSERT_FALSE(test::is_fail(call({{"label", "chat-main-12345678"}, {"title", long_title}, {"w", 100}, {"h", 200},
                                   {"x", 100}, {"y", 100}, {"top", true}})));
  // The width is cut to 2400, a null height counts as not given and becomes 600, and an empty
  // title is replaced by a default. The point 1250 + 80 = 1330 is past the logical width of 1280.
  ASSERT_FALSE(test::is_fail(call({{"label", "chat-main-2"}, {"title", ""}, {"w", 5000}, {"h", nullptr},
                                   {"x", 1250}, {"y", 100}})));
  ASSERT_FALSE(test::is_fail(call({{"label", "chat-main-3"}, {"title", "Hi"}, {"x", 100}})));
  ASSERT_EQ(app.opened.size(), 3u);
  const auto& a = app.opened[0];
  EXPECT_EQ(a.page, "popchat.html");
  EXPECT_EQ(a.title, std::string(60, 'a'));
  EXPECT_EQ(a.width, 300);
  EXPECT_EQ(a.height, 320);
  EXPECT_EQ(a.min_width, 300);
  EXPECT_EQ(a.min_height, 320);
  EXPECT_TRUE(a.always_on_top);
  EXPECT_EQ(a.x, 100);
  EXPECT_EQ(a.y, 100);
  EXPECT_TRUE(a.resizable && a.decorations && !a.transparent);
  const auto& b = app.opened[1];
  EXPECT_EQ(b.title, "Quorins");
  EXPECT_EQ(b.width, 2400);
  EXPECT_EQ(b.height, 600);
  EXPECT_FALSE(b.always_on_top);
  EXPECT_FALSE(b.x.has_value());  // off the monitor: centred
  EXPECT_TRUE(b.center);
  const auto& c = app.opened[2];
  EXPECT_EQ(c.width, 420);
  EXPECT_FALSE(c.x.has_value());  // y missing: centred

  // When the monitors cannot be read the window still opens; only the wanted position is dropped.
  app.no_monitors = true;
  ASSERT_FALSE(test::is_fail(call({{"label", "chat-main-4"}, {"title", "x"}, {"x", 100}, {"y", 100}})));
  EXPECT_FALSE(app.opened.back().x.has_value());
  // A wrong type is an error that names the argument, whereas a number out of range is clamped.
  EXPECT_NE(test::fail_text(call({{"label", "chat-main-5"}, {"title", "x"}, {"w", "wide"}})).find("`w`"),
            std::string::npos);
  // A missing title fails, unlike the empty one above.
  EXPECT_NE(test::fail_text(call({{"label", "chat-main-5"}})).find("title"), std::string::npos);
}

TEST_F(ChatWindow, RefusalsOpenNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {"main", "chat-main-123456789"}, {"main", "chat-p2-1"}, {"p2", "chat-main-1"},
      {"chat-main-1", "chat-main-2"}, {"chat-main-1", "chat-chat-main-1-1"},
  };
  for (const auto& [from, label] : cases)
    EXPECT_EQ(test::fail_text(call({{"label", label}, {"title", "t"}}, from)), "That isn't a chat window.") << from << " " << label;
  // No request at all, so a refused call does not bring an existing window forward either.
  EXPECT_TRUE(app.requests.empty());
}

// A second call only brings the window forward; closing it tells its owner once.
TEST_F(ChatWindow, SecondCallBringsForwardAndCloseTellsTheOwner) {
  ASSERT_FALSE(test::is_fail(call({{"label", "chat-p2-7"}, {"title", "Bot"}, {"w", 500}}, "p2")));
  // Title, width and `top` differ from the first call and are all ignored, as the window exists
  // already.
  ASSERT_FALSE(test::is_fail(call({{"label", "chat-p2-7"}, {"title", "Other"}, {"w", 900}, {"top", true}}, "p2")));
  // The order matters: restored, then shown, then focused.
  EXPECT_EQ(app.requests, (std::vector<std::string>{"open chat-p2-7", "unminimize chat-p2-7", "show chat-p2-7",
                                                    "focus chat-p2-7"}));
  ASSERT_EQ(app.opened.size(), 1u);
  ASSERT_TRUE(app.opened[0].on_close_request);
  EXPECT_TRUE(app.take_events().empty());
  // Calls the stored handler by hand in place of a real close. The command has long returned, so
  // the handler must carry the owner and the label itself.
  app.opened[0].on_close_request();
  const auto sent = app.take_events();
  ASSERT_EQ(sent.size(), 1u);
  // The event goes to the window that asked for the chat; the payload names the one that closed.
  EXPECT_EQ(sent[0].label, "p2");
  EXPECT_EQ(sent[0].event, "pop-closed");
  EXPECT_EQ(sent[0].payload, "chat-p2-7");
}

}  // namespace
}  // namespace q
