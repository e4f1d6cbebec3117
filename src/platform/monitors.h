// Monitors: where an overlay window goes, and reading the monitors from the display server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/text.h"

namespace q::platform {

// A window rectangle in physical pixels of the virtual screen.
struct WindowRect {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  bool operator==(const WindowRect&) const = default;
};

// The rectangle spanned by the monitors' work areas when two or more stand side by side in
// one row (sorted by left edge, each starting at or right of the previous one's right edge and
// sharing more than 299 pixels of height with it); nothing for any other layout.
std::optional<WindowRect> monitor_row_span(const std::vector<MonitorRecord>& monitors);

// Where `fit_window_to_monitor` puts an overlay: over a row of monitors (applied twice, since a
// window manager may adjust the first move to the monitor it lands on) or over the primary
// monitor's work area. Nothing means: leave the window where it is.
struct WindowFit {
  WindowRect rect;
  int passes = 1;
  bool operator==(const WindowFit&) const = default;
};
std::optional<WindowFit> fit_window_plan(const std::vector<MonitorRecord>& monitors,
                                         const std::optional<MonitorRecord>& primary);

// The monitors as the display server lists them (virtual monitors included), in its order.
struct DisplayMonitors {
  std::vector<MonitorRecord> monitors;
  std::optional<size_t> primary;  // index into `monitors`
};
// From the display named `display` (the session's own when null); the failure text otherwise.
std::variant<DisplayMonitors, std::string> read_monitors(const char* display = nullptr);

}  // namespace q::platform
