// The overlay windows on the desktop: where each page wants the mouse (hit regions), the cursor
// watch that switches click-through and tells the pages where the cursor and the other programs'
// windows are, and the screen and focus commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/text.h"
#include "platform/platform.h"
#include "shell/app.h"
#include "shell/dispatcher.h"

namespace q::covers {

// A rectangle in the window's logical pixels, y downwards. Kept as sent: no size is enforced.
struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  double r = 0;  // corner radius: the corners are rounded off (0: square)
  bool operator==(const Rect&) const = default;
};

// Inclusive on all four sides, less the rounded-off corners; a negative width or height holds no point.
bool rect_contains(const Rect& r, double px, double py);

struct HitEntry {
  std::vector<Rect> rects;  // always take the mouse
  std::vector<Rect> back;   // take it only while no other program's window is under the cursor
  bool interactive = false; // the whole window takes the mouse
  std::vector<Rect> shown{};  // drawn without taking the mouse (only shapes a window without a compositor)
  bool operator==(const HitEntry&) const = default;
};

// The hit regions of every window by label. Entries are replaced, never removed: a window
// opened again under the same label finds its last regions.
class HitState {
 public:
  void set(const std::string& label, HitEntry entry);
  bool hit_test(const std::string& label, double x, double y, bool over_cover) const;
  // The entry and its change count (0: never set).
  std::pair<HitEntry, uint64_t> entry(const std::string& label) const;
  uint64_t changes(const std::string& label) const;
  // Called after every set (on the setter's thread): the cursor watch looks again at once.
  void on_change(std::function<void()> fn);

 private:
  struct Stored {
    HitEntry entry;
    uint64_t serial = 0;
  };
  mutable std::mutex mu_;
  std::unordered_map<std::string, Stored> entries_;
  uint64_t serial_ = 0;
  std::function<void()> on_change_;
};

// Creates the managed state (empty) when the shell is assembled.
HitState& manage_hit_state(shell::States& states);

// `set_hit`, `screens`, `cursor_screen`, `move_to_cursor_screen`, `set_on_top`, `screen_busy`,
// `take_keys`, `give_keys_back`. They need the managed HitState.
void register_covers_commands(shell::Dispatcher& d);

// ----- monitors and window placement

std::vector<MonitorRecord> monitor_records(const std::vector<platform::Monitor>& monitors);
MonitorRecord monitor_record(const platform::Monitor& m);
// The first monitor whose whole rectangle holds the point (physical pixels).
std::optional<MonitorRecord> monitor_at(const std::vector<MonitorRecord>& monitors, double x, double y);

// Lays the window over the monitors the shell reports: over a row side by side, else over the
// primary monitor's work area (placement's rule).
shell::Status refit_window(shell::AppApi& app, const std::string& label);

// ----- the cursor watch

// The last active window that belonged to another program (0: none yet). Written by the watch,
// read by `give_keys_back`.
uint64_t last_foreground_window();
void set_last_foreground_window(uint64_t window);

// Starts the cursor watch on a thread of its own, once per process, for as long as window
// "main" exists: a look at most every 30 ms while the pointer moves, the desktop changes or
// the hit regions change; a still desktop is looked at only now and then. Where the display
// does not tell of pointer motion, every 30 ms. Fails when the display cannot be watched.
shell::Status start_cursor_watch(shell::AppApi& app, HitState& hits);

// The labels of the overlay windows (laid over the monitors, drawn see-through).
bool is_overlay_label(std::string_view label);
// Pop-out chat windows get nothing from the watch.
bool is_chat_label(std::string_view label);

}  // namespace q::covers
