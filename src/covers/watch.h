// One tick of the cursor watch, apart from its thread so that it can run against any desktop.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "covers/covers.h"
#include "platform/desktop_watch.h"

namespace q::covers {

// round((v - origin) / scale), halves away from zero, clamped to 32 bits; not a number gives 0.
int32_t local_edge(int32_t v, int32_t origin, double scale);
// round(4 * v), halves away from zero, saturating at the 64-bit limits; not a number gives 0.
int64_t quarter_cell(double v);
// The local covers as the page receives them: "[[l,t,r,b],…]" with no spaces.
void write_local_covers(const std::vector<platform::Cover>& covers, int32_t origin_x, int32_t origin_y, double scale,
                        std::string& out);

class CursorWatch {
 public:
  CursorWatch(shell::AppApi& app, HitState& hits, platform::DesktopWatch& desktop);

  // One tick without the wait before it, with the refit check on every 100th tick (the
  // cadence of a watch that polls every 30 ms). False when window "main" is gone: the watch ends.
  bool tick();
  // The same with the refit check when `refit` (a watch woken by changes keeps its own time).
  bool tick(bool refit);

  uint32_t ticks() const { return tick_; }

 private:
  static constexpr uint64_t kWhole = UINT64_MAX;  // drawn whole, no visible shape
  struct Memory {
    bool spanning = false;
    std::optional<bool> hit;  // unknown until the window's first evaluation
    std::optional<std::string> covers;
    bool has_cursor = false;
    int64_t qx = 0, qy = 0;
    bool down = false;
    uint64_t drawn = kWhole;  // the change count of the hit regions the visible shape follows
  };

  void refit(const std::vector<std::string>& labels);
  void serve(const std::string& label, bool composited);

  shell::AppApi& app_;
  HitState& hits_;
  platform::DesktopWatch& desktop_;
  uint32_t tick_ = 0;
  platform::DesktopSnapshot snap_;
  std::map<std::string, Memory> mem_;
  std::set<std::string> present_;
  std::string text_;
};

}  // namespace q::covers
