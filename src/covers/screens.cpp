// Monitors and laying windows over them.
#include "covers/covers.h"
#include "placement/placement.h"
#include "platform/monitors.h"

namespace q::covers {

MonitorRecord monitor_record(const platform::Monitor& m) {
  MonitorRecord r;
  // An empty name is left unset rather than passed on as an empty string.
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
    // The right and bottom edges are excluded, so a point on a shared edge belongs to one monitor:
    // 1920 wide at 0 holds 1919 but not 1920. Adding in double avoids integer overflow at the
    // edges.
    if (left <= x && x < left + double(m.width) && top <= y && y < top + double(m.height)) return m;
  }
  return std::nullopt;
}

shell::Status refit_window(shell::AppApi& app, const std::string& label) {
  auto monitors = app.monitors();
  if (!monitors) return monitors.error;
  platform::DisplayMonitors list;
  for (const auto& m : *monitors) {
    // The size before the push is the index this monitor is about to get. The first one marked
    // primary wins; with none marked, the index stays unset.
    if (m.primary && !list.primary) list.primary = list.monitors.size();
    list.monitors.push_back(monitor_record(m));
  }
  return placement::fit_window_to_monitors(app, label, list);
}

}  // namespace q::covers
