/*
 * Works out where an overlay window goes, by calculation on the monitor records alone. A row of
 * monitors is tried first, and the primary monitor's work area is the fallback.
 */
#include "platform/monitors.h"

#include <algorithm>
#include <limits>

namespace q::platform {
namespace {

// Edges are 64-bit so that adding a width to a 32-bit position cannot overflow.
struct Box {
  int64_t left, top, right, bottom;
};

uint32_t clamp_u32(int64_t v) {
  return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

std::optional<WindowRect> monitor_row_span(const std::vector<MonitorRecord>& monitors) {
  if (monitors.size() < 2) return std::nullopt;
  std::vector<Box> boxes;
  for (const auto& m : monitors)
    boxes.push_back({m.work_x, m.work_y, int64_t{m.work_x} + m.work_w, int64_t{m.work_y} + m.work_h});
  // Sorting by left edge lets the loop compare neighbours only, whatever order the records came
  // in.
  std::stable_sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.left < b.left; });
  for (size_t i = 1; i < boxes.size(); ++i) {
    const Box& a = boxes[i - 1];
    const Box& b = boxes[i];
    if (b.left < a.right) return std::nullopt;
    // Work areas from 0 to 1080 and from 800 to 1880 share 280 pixels of height, so they are no
    // row; 300 is the least that passes.
    if (std::min(a.bottom, b.bottom) - std::max(a.top, b.top) <= 299) return std::nullopt;
  }
  int64_t top = boxes[0].top, right = boxes[0].right, bottom = boxes[0].bottom;
  for (const Box& b : boxes) {
    top = std::min(top, b.top);
    right = std::max(right, b.right);
    bottom = std::max(bottom, b.bottom);
  }
  const int64_t x = boxes[0].left;
  return WindowRect{static_cast<int32_t>(x), static_cast<int32_t>(top), clamp_u32(right - x), clamp_u32(bottom - top)};
}

std::optional<WindowFit> fit_window_plan(const std::vector<MonitorRecord>& monitors,
                                         const std::optional<MonitorRecord>& primary) {
  // A row wins even when a primary monitor is known, and needs none.
  if (auto span = monitor_row_span(monitors)) return WindowFit{*span, 2};
  if (!primary) return std::nullopt;
  return WindowFit{WindowRect{primary->work_x, primary->work_y, primary->work_w, primary->work_h}, 1};
}

}  // namespace q::platform
