// What the overlay windows need to know about the rest of the desktop: the pointer and its
// primary button, the active window, and which windows of other programs lie where. Read on a
// display connection of the reader's own (the cursor watch polls from its own thread).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace q::platform {

// A window's outer bounds in physical pixels of the virtual screen; right and bottom exclusive.
struct Cover {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Cover&) const = default;
};

// A top-level window of the desktop (0 = none).
using WindowId = uint64_t;

struct DesktopSnapshot {
  bool have_pointer = false;
  double pointer_x = 0, pointer_y = 0;  // physical pixels
  bool primary_down = false;            // the primary button (follows swapped buttons)
  WindowId foreign_active = 0;          // the active window when another program owns it
  std::vector<Cover> covers;            // other programs' visible windows, topmost first
};

class DesktopWatch {
 public:
  virtual ~DesktopWatch() = default;
  // Fills `out` (its covers list is reused). False when the display could not be read; `out`
  // then holds no pointer and no covers.
  virtual bool snapshot(DesktopSnapshot& out) = 0;
  // Blocking waits on the display so far (for benchmarks).
  virtual uint64_t round_trips() const { return 0; }
  // Whether wait_for_change hears the pointer move and its buttons change. Without that the
  // caller must poll the pointer.
  virtual bool hears_pointer() const { return false; }
  // Waits until something a snapshot reports may have changed (the pointer moved, a button
  // went down or up, a window of the desktop changed) or wake() was called: true. False when
  // `timeout_ms` passed first or the display cannot tell.
  virtual bool wait_for_change(int /*timeout_ms*/) { return false; }
  // Ends a wait_for_change at once (or the next one). Safe from any thread.
  virtual void wake() {}
};

// A watch on the display named `display` (the session's own when null); none when the display
// cannot be reached.
std::unique_ptr<DesktopWatch> open_desktop_watch(const char* display = nullptr);

// Gives the keyboard to `window` when it still exists. False when it is gone or the request
// could not be made.
bool activate_window(WindowId window, const char* display = nullptr);

// Whether the person is busy with a full-screen program: the active window is full-screen.
bool full_screen_in_front(const char* display = nullptr);

}  // namespace q::platform
