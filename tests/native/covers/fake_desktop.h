// A desktop for the watch and the screen commands without a display: windows with positions
// and scales, monitors, a pointer and other programs' windows, and a log of every change asked.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "covers/covers.h"
#include "platform/desktop_watch.h"
#include "support/fake_app.h"

namespace q::test {

// What the fake remembers of one window. The setters for position and size write here and the
// readers give it back, so a command sees the effect of its own earlier requests.
struct FakeWindow {
  shell::PhysicalPosition pos{0, 0};
  shell::PhysicalSize size{1920, 1040};
  double scale = 1.0;
  // Makes position, size and scale fail together, as if the window could not be read. The setters
  // do not look at it and still succeed.
  bool fail_reads = false;
};

// Answers window, monitor and cursor requests from plain fields that a test sets directly. Each
// change asked of a window is written to the log first and only then refused or carried out, so
// the log shows attempts, not successes. Reads are not logged.
class FakeDesktopApp : public FakeApp {
 public:
  // Keyed by label, so the labels come out in sorted order. For a label that is not here the reads
  // fail, while the setters still log the request and report success.
  std::map<std::string, FakeWindow> wins;
  std::vector<platform::Monitor> screens;  // none marked primary: no primary monitor
  shell::PhysicalPoint pointer{0, 0};
  bool composited = true;
  bool fail_monitors = false;
  // Requests whose name is listed here fail ("set_ignore_cursor_events", "set_position", …).
  std::set<std::string> failing;
  std::vector<std::string> log;  // "ignore main true", "position main 0 0", …
  // The last region accepted for each window. An entry holding nullopt means a call passed no
  // region; a label without an entry had no successful call.
  std::map<std::string, std::optional<std::vector<shell::LogicalRect>>> drawn;

  std::vector<std::string> window_labels() override {
    std::vector<std::string> out;
    for (const auto& [l, _] : wins) out.push_back(l);
    return out;
  }
  bool has_window(const std::string& label) override { return wins.count(label) > 0; }

  shell::Outcome<shell::PhysicalPosition> outer_position(const std::string& label) override {
    auto* w = find(label);
    if (!w || w->fail_reads) return shell::Outcome<shell::PhysicalPosition>::fail("no position");
    return shell::Outcome<shell::PhysicalPosition>::ok(w->pos);
  }
  shell::Outcome<shell::PhysicalSize> outer_size(const std::string& label) override {
    auto* w = find(label);
    if (!w || w->fail_reads) return shell::Outcome<shell::PhysicalSize>::fail("no size");
    return shell::Outcome<shell::PhysicalSize>::ok(w->size);
  }
  shell::Outcome<double> scale_factor(const std::string& label) override {
    auto* w = find(label);
    if (!w || w->fail_reads) return shell::Outcome<double>::fail("no scale");
    return shell::Outcome<double>::ok(w->scale);
  }
  shell::Status set_position(const std::string& label, int32_t x, int32_t y) override {
    log.push_back("position " + label + " " + std::to_string(x) + " " + std::to_string(y));
    // A refusal leaves the stored position as it was, so a later read still gives the old one.
    if (failing.count("set_position")) return std::string("refused");
    if (auto* w = find(label)) w->pos = {x, y};
    // An empty status is success; a status holding text is a failure with that message.
    return std::nullopt;
  }
  shell::Status set_size(const std::string& label, uint32_t width, uint32_t height) override {
    log.push_back("size " + label + " " + std::to_string(width) + " " + std::to_string(height));
    if (failing.count("set_size")) return std::string("refused");
    if (auto* w = find(label)) w->size = {width, height};
    return std::nullopt;
  }
  shell::Status set_ignore_cursor_events(const std::string& label, bool ignore) override {
    // Only the log keeps this request. The fake has no click-through state to read back, and the
    // same goes for the top, bottom and focus requests.
    log.push_back("ignore " + label + (ignore ? " true" : " false"));
    if (failing.count("set_ignore_cursor_events")) return std::string("refused");
    return std::nullopt;
  }
  shell::Status set_always_on_top(const std::string& label, bool on) override {
    log.push_back("top " + label + (on ? " true" : " false"));
    return failing.count("set_always_on_top") ? shell::Status("refused") : std::nullopt;
  }
  shell::Status set_always_on_bottom(const std::string& label, bool on) override {
    log.push_back("bottom " + label + (on ? " true" : " false"));
    return failing.count("set_always_on_bottom") ? shell::Status("refused") : std::nullopt;
  }
  shell::Status set_focus(const std::string& label) override {
    log.push_back("focus " + label);
    return failing.count("set_focus") ? shell::Status("refused") : std::nullopt;
  }
  bool is_composited() override { return composited; }
  shell::Status set_visible_region(const std::string& label,
                                   const std::optional<std::vector<shell::LogicalRect>>& parts) override {
    log.push_back("drawn " + label);
    if (failing.count("set_visible_region")) return std::string("refused");
    // Reached only when the request is not refused, so a failed call keeps the region set before
    // it.
    drawn[label] = parts;
    return std::nullopt;
  }
  shell::Outcome<std::vector<platform::Monitor>> monitors() override {
    // Monitors have their own switch: putting "monitors" in the failing set does nothing.
    if (fail_monitors) return shell::Outcome<std::vector<platform::Monitor>>::fail("no monitors");
    return shell::Outcome<std::vector<platform::Monitor>>::ok(screens);
  }
  shell::Outcome<shell::PhysicalPoint> cursor_position() override {
    // The one read that obeys the failing set; it fails without leaving a line in the log.
    if (failing.count("cursor_position")) return shell::Outcome<shell::PhysicalPoint>::fail("no cursor");
    return shell::Outcome<shell::PhysicalPoint>::ok(pointer);
  }

  // Events of one name, in order, as (label, payload text).
  std::vector<std::pair<std::string, std::string>> take(const std::string& name) {
    std::vector<std::pair<std::string, std::string>> out;
    // Events of other names that take_events() hands over in the same call are left out of the
    // result.
    for (auto& e : take_events())
      if (e.event == name) out.push_back({e.label, e.payload.dump()});
    return out;
  }
  // Empties the log as it returns it, so each check sees only the requests made since the last
  // one.
  std::vector<std::string> take_log() { return std::exchange(log, {}); }

 private:
  // Looks a window up without creating it, which indexing the map would do. The pointer leads into
  // the map, so changes through it are kept, and it holds until that window is erased.
  FakeWindow* find(const std::string& label) {
    auto it = wins.find(label);
    return it == wins.end() ? nullptr : &it->second;
  }
};

// A monitor whose work area is its top `work_h` pixels.
inline platform::Monitor monitor(int32_t x, int32_t y, uint32_t w, uint32_t h, uint32_t work_h, bool primary = false,
                                 double scale = 1.0) {
  platform::Monitor m;
  m.bounds = {x, y, w, h};
  // The work area shares the monitor's corner and width, so only the bottom can be reserved: a
  // height of 1080 with work_h 1040 leaves out the lowest 40 pixels.
  m.work = {x, y, w, work_h};
  m.primary = primary;
  m.scale = scale;
  return m;
}

// A watch that hands out whatever the test has put in next. The same snapshot is given on every
// look until the test changes it, and failed looks are counted too.
class FakeDesktop : public platform::DesktopWatch {
 public:
  platform::DesktopSnapshot next;
  bool fail = false;
  int snapshots = 0;
  bool snapshot(platform::DesktopSnapshot& out) override {
    ++snapshots;
    if (fail) {
      // A failed look also clears the caller's snapshot, so nothing from an earlier look can be
      // taken for current.
      out = {};
      return false;
    }
    out = next;
    return true;
  }
  // Changes only the pointer part of the next snapshot; the covers already set there stay. Leaving
  // out the last argument releases the button.
  void pointer(double x, double y, bool down = false) {
    next.have_pointer = true;
    next.pointer_x = x, next.pointer_y = y, next.primary_down = down;
  }
};

}  // namespace q::test
