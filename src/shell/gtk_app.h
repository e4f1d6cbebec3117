// The desktop web-view shell: GTK 3 windows with WebKitGTK web views, one web context with
// persistent storage shared by all windows, the app origin serving the embedded front end, the
// page-to-native bridge in front of the dispatcher, events, and the asset protocol.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/asset_scope.h"
#include "shell/config.h"
#include "shell/dispatcher.h"

namespace q::shell {

class App final : public AppApi {
 public:
  struct Options {
    bool automation = false;  // WebKitWebDriver may drive the web views
    // Started with "--test-commands": pages are marked as under test (`__quorins.test`) and
    // may reach the test fakes on loopback.
    bool test_commands = false;
  };
  // The start-up hook: runs once on the event loop right after the configured windows exist.
  // A failure text ends the process with exit code 101.
  using SetupHook = std::function<Status(App&)>;
  // The exit hook: runs once on the event loop on the final exit, before the process ends.
  using ExitHook = std::function<void()>;

  // GTK must be initialised before (gtk_init_check).
  explicit App(Options options);
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  States& states();
  Dispatcher& dispatcher();
  AssetScope& asset_scope();
  void set_setup(SetupHook hook);
  // The vendor site's base address the pages use (update check, account API); before run().
  void set_site_base(std::string base);
  // Where the pages fetch on-device models from (the public model hub unless overridden).
  void set_model_base(std::string base);
  void set_relay_url(std::string url);
  // The radio directory's mirrors, weather alerts and video service the pages use (empty: theirs).
  void set_play_bases(std::string radio_mirrors, std::string alerts_base, std::string video_base);
  // Whether WebGL draws in software here (the pages leave out what costs most without a GPU).
  void set_software_gl(bool software);
  void set_exit_hook(ExitHook hook);
  // What becomes of a download one of the app's pages starts (an object address or an app file
  // with the `download` attribute): `start` answers the file WebKit writes into, or a failure text
  // that cancels it; once it finished, `keep` gets that file and the page's suggested name, after
  // a failure `drop` gets the file. Without them every download is cancelled.
  struct Downloads {
    std::function<Outcome<std::string>()> start;
    std::function<void(const std::string& part, const std::string& suggested)> keep;
    std::function<void(const std::string& part)> drop;
  };
  void set_downloads(Downloads downloads);

  // Creates the windows (the configured one: `main_window_options()`), runs the start-up hook and
  // then the event loop until the app exits. Does not return.
  [[noreturn]] void run(const std::vector<WindowOptions>& windows);

  // AppApi
  void emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) override;
  void emit_all(const std::string& event, const nlohmann::json& payload) override;
  void run_on_main(std::function<void()> fn) override;
  void exit(int code) override;
  bool allow_folder(const std::string& folder) override;
  bool has_window(const std::string& label) override;
  bool under_test() const override;
  Status emit_to_window(const std::string& label, const std::string& event, const nlohmann::json& payload) override;
  std::vector<std::string> window_labels() override;
  Status open_window(const WindowOptions& opts) override;
  Status close_window(const std::string& label) override;
  Status show_window(const std::string& label, bool visible) override;
  Outcome<PhysicalPosition> outer_position(const std::string& label) override;
  Outcome<PhysicalSize> outer_size(const std::string& label) override;
  Outcome<PhysicalSize> inner_size(const std::string& label) override;
  Outcome<double> scale_factor(const std::string& label) override;
  Outcome<WindowPlace> window_place(const std::string& label) override;
  Status set_position(const std::string& label, int32_t x, int32_t y) override;
  Status set_size(const std::string& label, uint32_t width, uint32_t height) override;
  Status set_title(const std::string& label, const std::string& title) override;
  Status set_ignore_cursor_events(const std::string& label, bool ignore) override;
  bool is_composited() override;
  Status set_visible_region(const std::string& label, const std::optional<std::vector<LogicalRect>>& parts) override;
  Status set_always_on_top(const std::string& label, bool on) override;
  Status set_always_on_bottom(const std::string& label, bool on) override;
  Status set_focus(const std::string& label) override;
  Status unminimize(const std::string& label) override;
  Status allow_media(const std::string& label) override;
  Status copy_text(const std::string& text) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace q::shell
