// The setup and the note on a real clipboard of a private X display, read back by xclip.
#include <future>

#include "aiapps_env.h"
#include "shell/clipboard.h"
#include "support/gtk_app.h"
#include "support/private_x.h"

namespace q::test {
namespace {

using nlohmann::json;

// The fake app with the shell's own clipboard code on its GTK loop.
class ClipboardApp : public GtkLoopApp {
 public:
  // Blocks the caller until the GTK loop has run the copy, which is why the lambda can borrow
  // `text` and `done` by reference.
  shell::Status copy_text(const std::string& text) override {
    std::promise<shell::Status> done;
    auto got = done.get_future();
    run_on_main([&] { done.set_value(shell::put_on_clipboard(text)); });
    return got.get();
  }
};

// xclip is named by its full path because PATH holds just the fake command lines here. Empty when
// it cannot be started.
std::string paste() {
  std::string out;
  if (FILE* p = ::popen("/usr/bin/xclip -o -selection clipboard", "r")) {
    char buf[4096];
    size_t n;
    while ((n = ::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

TEST_F(AiAppsEnv, SetupAndNoteReachTheClipboard) {
  std::unique_ptr<PrivateX> xs;
  system_path_for([&] { xs = std::make_unique<PrivateX>(320, 240); });
  PrivateX& x = *xs;
  ASSERT_FALSE(x.display.empty());
  ::setenv("DISPLAY", x.display.c_str(), 1);
  // Made after DISPLAY is set, since GTK picks its display from there when it starts.
  ClipboardApp app;
  ASSERT_TRUE(app.ok());
  auto call = [&](const char* name) {
    shell::Call c;
    c.name = name;
    c.args = json::object();
    c.ctx = {&app, &inv.states};
    std::optional<shell::Reply> got;
    // The reply must arrive before handle() returns: `got` is a local and is read right after.
    EXPECT_TRUE(inv.dispatcher.handle(std::move(c), [&](shell::Reply r) { got = std::move(r); }));
    return std::move(*got);
  };

  ASSERT_TRUE(value_of(call("copy_agent_setup")).is_null());
  const std::string setup = paste();
  EXPECT_EQ(setup, aiapps::agent_setup_text(exe));
  EXPECT_EQ(json::parse(setup)["mcpServers"]["quorins"], json({{"args", {"mcp"}}, {"command", exe}}));
  // Indented JSON: three opening lines, three for args, one for command and three closing braces
  // make ten lines, so nine breaks and none at the end.
  EXPECT_EQ(std::count(setup.begin(), setup.end(), '\n'), 9);

  ASSERT_TRUE(value_of(call("copy_connect_note")).is_null());
  const std::string note = paste();
  EXPECT_EQ(note, aiapps::connect_note(exe));
  // The quotes and backslashes in `exe` must each come out escaped: \build reads \\build in the
  // note.
  EXPECT_NE(note.find("command \"/opt/Quorins \\\"Dev\\\" \\\\build\\\\quorins\", args [\"mcp\"]"), std::string::npos);
}

}  // namespace
}  // namespace q::test
