// The capability rules for the shell's own operations, by window label.
#include <gtest/gtest.h>

#include "shell/config.h"

using namespace q::shell;

TEST(Capabilities, LabelPatterns) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  } cases[] = {
      {"main", "main", true},     {"main", "main2", false},      {"main", "Main", false},
      {"chat-*", "chat-", true},  {"chat-*", "chat-main-1", true}, {"chat-*", "chat", false},
      {"chat-*", "xchat-1", false}, {"*-1", "chat-main-1", true}, {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},   {"*", "", true},               {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(label_matches(c.pattern, c.label), c.match) << c.pattern << " " << c.label;
}

TEST(Capabilities, WhoMayDoWhat) {
  const char* readers[] = {"main", "p2", "p3", "pins", "chat-main-1", "chat-p2-12345678"};
  for (const char* label : readers) {
    EXPECT_TRUE(capability_allows(label, "event.emit_to")) << label;
    EXPECT_TRUE(capability_allows(label, "window.scale_factor")) << label;
    EXPECT_TRUE(capability_allows(label, "app.version")) << label;
    EXPECT_FALSE(capability_allows(label, "global_shortcut.register")) << label;
  }
  const char* changers[] = {"window.close", "window.set_size", "window.set_title", "window.set_always_on_top"};
  for (const char* op : changers) {
    EXPECT_TRUE(capability_allows("chat-main-1", op)) << op;
    for (const char* label : {"main", "p2", "p3", "pins", "p4", "chat"}) EXPECT_FALSE(capability_allows(label, op)) << label << " " << op;
  }
  // A window no rule names gets none of the shell's operations.
  EXPECT_FALSE(capability_allows("p4", "event.emit_to"));
  EXPECT_FALSE(capability_allows("", "app.name"));
}

TEST(Configuration, MainWindow) {
  const WindowOptions w = main_window_options();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Quorins");
  EXPECT_EQ(w.width, 900);
  EXPECT_EQ(w.height, 600);
  EXPECT_TRUE(w.transparent && w.always_on_top && w.skip_taskbar && w.visible);
  EXPECT_FALSE(w.resizable || w.decorations || w.focus);
  EXPECT_EQ(app_info().version, "0.9.26");
  EXPECT_EQ(app_info().identifier, "com.tallowmere.quorins");
  EXPECT_NE(std::string(kAppScheme), "quorins");
}

// Plain http: and ws: to loopback only for the test fakes; the product connects over https/wss.
TEST(Config, LoopbackConnectionsOnlyForTheTestFakes) {
  auto connect_src = [](bool fakes) {
    const std::string p = page_policy(fakes);
    const size_t at = p.find("connect-src ");
    return p.substr(at, p.find(';', at) - at);
  };
  for (const char* src : {"http://127.0.0.1:*", "http://localhost:*", "ws://127.0.0.1:*", "ws://localhost:*"}) {
    EXPECT_EQ(connect_src(false).find(src), std::string::npos) << src;
    EXPECT_NE(connect_src(true).find(src), std::string::npos) << src;
  }
  EXPECT_NE(connect_src(false).find(" https: wss:"), std::string::npos);
}

// The live TV player's fake is a loopback page in the checks; in normal use only https frames.
TEST(Config, LoopbackFramesOnlyForTheTestFakes) {
  auto frame_src = [](bool fakes) {
    const std::string p = page_policy(fakes);
    const size_t at = p.find("frame-src ");
    return p.substr(at, p.find(';', at) - at);
  };
  EXPECT_EQ(frame_src(false), "frame-src https:");
  for (const char* src : {"http://127.0.0.1:*", "http://localhost:*"}) {
    EXPECT_EQ(frame_src(false).find(src), std::string::npos) << src;
    EXPECT_NE(frame_src(true).find(src), std::string::npos) << src;
  }
  // Nothing else in the policy lets a loopback page in outside test mode.
  EXPECT_EQ(page_policy(false).find("//127.0.0.1"), std::string::npos);
  EXPECT_EQ(page_policy(false).find("http://localhost"), std::string::npos);
}
