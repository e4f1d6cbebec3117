// Monitors and laying windows over them.
#include <algorithm>
#include <limits>

#include "covers/covers.h"
#include "platform/monitors.h"

namespace q::covers {

MonitorRecord monitor_record(const platform::Monitor& m) {
  MonitorRecord r;
  if (!m.name.empty()) r.name = m.name;
  r.width = m.bounds.w, r.height = m.bounds.h;
  r.x = m.bounds.x, r.y = m.bounds.y;
  r.work_x = m.work.x, r.work_y = m.work.y, r.work_w = m.work.w, r.work_h = m.work.h;
  r.scale = m.scale;
  return r;
}

std::vector<MonitorRecord> monitor_records(const std::vector<platform::Monitor>& monitors) {
  std::vector<MonitorRecord> out;
  out.reserve(monitors.size());
  for (const auto& m : monitors) out.push_back(monitor_record(m));
  return out;
}

std::optional<MonitorRecord> monitor_at(const std::vector<MonitorRecord>& monitors, double x, double y) {
  for (const auto& m : monitors) {
    const double left = m.x, top = m.y;
    if (left <= x && x < left + double(m.width) && top <= y && y < top + double(m.height)) return m;
  }
  return std::nullopt;
}

shell::Status place_window(shell::AppApi& app, const std::string& label, int32_t x, int32_t y, int64_t width,
                           int64_t height) {
  constexpr int64_t kMax = std::numeric_limits<uint32_t>::max();
  if (auto err = app.set_position(label, x, y)) return err;
  return app.set_size(label, uint32_t(std::clamp<int64_t>(width, 0, kMax)), uint32_t(std::clamp<int64_t>(height, 0, kMax)));
}

shell::Status fit_window_to_monitor(shell::AppApi& app, const std::string& label) {
  auto monitors = app.monitors();
  if (!monitors) return monitors.error;
  if (auto span = platform::monitor_row_span(monitor_records(*monitors))) {
    // Twice: a window manager may adjust the first move to the monitor the window lands on.
    for (int pass = 0; pass < 2; ++pass)
      if (auto err = place_window(app, label, span->x, span->y, span->width, span->height)) return err;
    return std::nullopt;
  }
  auto primary = app.primary_monitor();
  if (!primary) return primary.error;
  if (!*primary) return std::nullopt;
  const auto& w = (*primary)->work;
  return place_window(app, label, w.x, w.y, w.w, w.h);
}

}  // namespace q::covers
