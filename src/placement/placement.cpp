/*
 * Turns the monitor list into position and size calls on a window. One path reads the monitors,
 * has platform::fit_window_plan choose the rectangle and the number of passes, and applies it
 * through place_window, stopping at the first failure.
 */
#include "placement/placement.h"

#include <variant>

namespace q::placement {

shell::Status place_window(shell::AppApi& app, const std::string& label, const platform::WindowRect& rect) {
  if (auto err = app.set_position(label, rect.x, rect.y)) return err;
  return app.set_size(label, rect.width, rect.height);
}

shell::Status fit_window_to_monitors(shell::AppApi& app, const std::string& label,
                                     const platform::DisplayMonitors& list) {
  std::optional<MonitorRecord> primary;
  // The primary is an index into the list: with two monitors, an index of 2 is out of range and
  // counts as no primary.
  if (list.primary && *list.primary < list.monitors.size()) primary = list.monitors[*list.primary];
  const auto plan = platform::fit_window_plan(list.monitors, primary);
  if (!plan) return std::nullopt;
  // Over a row the window is placed twice: a window manager may fit the first move to the
  // monitor the window lands on.
  for (int i = 0; i < plan->passes; ++i)
    if (auto err = place_window(app, label, plan->rect)) return err;
  return std::nullopt;
}

shell::Status fit_window_to_monitor(shell::AppApi& app, const std::string& label) {
  auto read = platform::read_monitors();
  if (auto* err = std::get_if<std::string>(&read)) return *err;
  return fit_window_to_monitors(app, label, std::get<platform::DisplayMonitors>(read));
}

void send_window_request(shell::AppApi& app, const std::string& label) {
  // The label is copied because the task can run after this call has returned; `app` is held by
  // reference and must outlive the task.
  app.run_on_main([&app, label] { app.allow_media(label); });
}

}  // namespace q::placement
