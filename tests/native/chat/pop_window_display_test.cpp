// A pop-out chat in the real shell on a private X server with openbox: sizes, label rules,
// bring-forward after minimising, and the person closing it with the window manager. The
// shell's event loop never returns, so the test runs the app in a child of its own.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "chat/chat.h"
#include "support/x_session.h"
#include "shell/gtk_app.h"

namespace q {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChildMarker = "QUORINS_TEST_POP_CHILD";
constexpr const char* kLabel = "chat-main-12345678";

// The real app, with the events it sends recorded on the way.
class Recording : public shell::AppApi {
 public:
  explicit Recording(shell::App& app) : app_(app) {}
  void emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) override {
    {
      std::lock_guard lk(mu);
      sent.push_back(label + " " + event + " " + payload.dump());
    }
    app_.emit_to(label, event, payload);
  }
  void emit_all(const std::string& event, const nlohmann::json& payload) override { emit_to("*", event, payload); }
  void run_on_main(std::function<void()> fn) override { app_.run_on_main(std::move(fn)); }
  void exit(int code) override { app_.exit(code); }
  bool allow_folder(const std::string& folder) override { return app_.allow_folder(folder); }
  bool has_window(const std::string& label) override { return app_.has_window(label); }
  shell::Status open_window(const shell::WindowOptions& o) override { return app_.open_window(o); }
  shell::Status show_window(const std::string& label, bool on) override { return app_.show_window(label, on); }
  shell::Status set_focus(const std::string& label) override { return app_.set_focus(label); }
  shell::Status unminimize(const std::string& label) override { return app_.unminimize(label); }

  std::mutex mu;
  std::vector<std::string> sent;

 private:
  shell::App& app_;
};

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

// The scenario, on a thread beside the app's event loop.
void scenario(shell::App& app) {
  Recording rec(app);
  chat::PopRequest req{kLabel, "Pop test", std::nullopt, std::nullopt, 100.0, std::nullopt, std::nullopt};
  EXPECT_EQ(chat::chat_window(rec, "main", req), std::nullopt);
  std::string xid;
  EXPECT_TRUE(test::wait_for([&] {
    xid = tool_output("xdotool search --onlyvisible --name '^Pop test$' 2>/dev/null | head -1");
    return !xid.empty();
  }));
  auto inner_width = [&] {
    auto size = app.inner_size(kLabel);
    return size ? int(size->width) : -1;
  };
  EXPECT_TRUE(test::wait_for([&] { return inner_width() == 300; })) << inner_width();

  auto refused = req;
  refused.label = "chat-main-123456789";
  EXPECT_EQ(chat::chat_window(rec, "main", refused), std::string(chat::kNotAChatWindow));
  EXPECT_EQ(chat::chat_window(rec, kLabel, req), std::string(chat::kNotAChatWindow));
  EXPECT_FALSE(app.has_window("chat-main-123456789"));

  // Minimised, then asked for again with other settings: back, and nothing else changed.
  const std::string state = "xprop -id " + xid + " WM_STATE 2>/dev/null | grep -o 'Iconic\\|Normal' | head -1";
  EXPECT_EQ(std::system(("xdotool windowminimize --sync " + xid + " >/dev/null 2>&1").c_str()), 0);
  EXPECT_TRUE(test::wait_for([&] { return tool_output(state) == "Iconic"; }));
  auto again = req;
  again.title = "Other";
  again.w = 900;
  again.top = true;
  EXPECT_EQ(chat::chat_window(rec, "main", again), std::nullopt);
  EXPECT_TRUE(test::wait_for([&] { return tool_output(state) == "Normal"; })) << tool_output(state);
  EXPECT_EQ(tool_output("xdotool getwindowname " + xid), "Pop test");
  EXPECT_EQ(inner_width(), 300);

  // The person closes it through the window manager (openbox closes on Alt+F4).
  std::system(("xdotool windowactivate --sync " + xid + " key --clearmodifiers alt+F4 >/dev/null 2>&1").c_str());
  EXPECT_TRUE(test::wait_for([&] { return !app.has_window(kLabel); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // room for a stray second one
  std::lock_guard lk(rec.mu);
  EXPECT_EQ(rec.sent, std::vector<std::string>{"main pop-closed \"chat-main-12345678\""});
}

TEST(PopOutOnADisplay, OpensRefusesComesBackAndTellsItsOwnerOnce) {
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
    owner.page = "popchat.html";
    owner.title = "Owner";
    app->run({owner});
  }
  test::XSession x(1280, 800);
  if (!x.ok()) GTEST_SKIP() << "no private X server with openbox (Xvfb or openbox missing)";
  EXPECT_TRUE(test::run_self_on_display(x.display, kChildMarker, "PopOutOnADisplay.*")) << "the app's run failed";
}

}  // namespace
}  // namespace q
