/*
 * Creates the pins window when it is first asked for and afterwards only switches its visibility.
 * No state is kept here: each call asks the app whether the window exists, and a lock holds from
 * that question to the end of the build.
 */
#include "pins/pins.h"

#include <mutex>
#include <string>

#include "placement/placement.h"
#include "shell/config.h"

namespace q::pins {

namespace {

// One call at a time, so two pages asking at once never race to build the window.
std::mutex& pins_mutex() {
  static std::mutex mu;
  return mu;
}

shell::Status build(shell::AppApi& app) {
  const std::string label(kPinsLabel);
  if (auto err = app.open_window(pins_window_options())) return err;
  shell::Status err = placement::fit_window_to_monitor(app, label);
  if (!err) err = app.set_ignore_cursor_events(label, true);
  if (!err) err = app.show_window(label, true);
  // A half-prepared window must not stay: has_window would find it, and the next call would show
  // it without fitting it. The answer is the failure of the first step that went wrong.
  if (err) app.close_window(label);
  return err;
}

}  // namespace

shell::WindowOptions pins_window_options() {
  shell::WindowOptions opts = shell::main_window_options();
  opts.label = std::string(kPinsLabel);
  opts.page = "pins.html";
  opts.title = "Quorins";
  opts.visible = false;
  return opts;
}

shell::Status show_pins(shell::AppApi& app, bool on) {
  const std::string label(kPinsLabel);
  std::lock_guard lk(pins_mutex());
  if (app.has_window(label)) return app.show_window(label, on);
  // Hiding a window that was never built counts as success.
  if (!on) return std::nullopt;
  return build(app);
}

void register_pins_commands(shell::Dispatcher& d) {
  d.add("show_pins", shell::Mode::A, [](shell::Call& c) -> shell::Reply {
    if (auto err = show_pins(c.app(), c.flag("on"))) return shell::fail(*err);
    return nullptr;
  });
}

}  // namespace q::pins
