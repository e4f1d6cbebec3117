// The pages' commands: hit regions, monitors, keeping above or below, and the keyboard.
#include <cmath>

#include "covers/covers.h"
#include "placement/placement.h"
#include "platform/desktop_watch.h"
#include "platform/monitors.h"

namespace q::covers {

namespace {

using shell::Call;
using shell::json;
using shell::Mode;
using shell::Reply;

double member(const Call& c, const char* key, const json& v) {
  if (!v.is_number()) throw c.arg_error(key, shell::invalid_type(v, "f64"));
  return v.get<double>();
}

// Takes an object or an array of four numbers; only the object form can carry a corner radius, and
// its other keys are ignored. A wrong shape or type throws an argument error that names the whole
// argument, not the rectangle's position in a list.
Rect read_rect(const Call& c, const char* key, const json& v) {
  if (v.is_object()) {
    double f[4];
    const char* names[4] = {"x", "y", "w", "h"};
    for (int i = 0; i < 4; ++i) {
      auto it = v.find(names[i]);
      if (it == v.end()) throw c.arg_error(key, std::string("missing field `") + names[i] + "`");
      f[i] = member(c, key, *it);
    }
    double r = 0;
    if (auto it = v.find("r"); it != v.end()) {
      r = member(c, key, *it);
      // Negated so that NaN is refused too; r < 0 would let it through.
      if (!(r >= 0)) throw c.arg_error(key, "negative corner radius");
    }
    return {f[0], f[1], f[2], f[3], r};
  }
  if (v.is_array()) {
    if (v.size() != 4)
      throw c.arg_error(key, "invalid length " + std::to_string(v.size()) + ", expected struct Rect with 4 elements");
    // The radius is left at its default of 0, so these corners are square.
    return {member(c, key, v[0]), member(c, key, v[1]), member(c, key, v[2]), member(c, key, v[3])};
  }
  throw c.arg_error(key, shell::invalid_type(v, "struct Rect"));
}

std::vector<Rect> read_rects(const Call& c, const char* key, const json& list) {
  std::vector<Rect> out;
  out.reserve(list.size());
  for (const auto& v : list) out.push_back(read_rect(c, key, v));
  return out;
}

// JSON has no NaN or infinity, so such a value is sent as null.
json number_or_null(double v) { return std::isfinite(v) ? json(v) : json(); }

// The answer when the cursor, the monitors or the window's place cannot be had: the page is told
// the cursor is on its own single screen, and gets no "x".
json short_cursor_screen() { return json{{"here", true}, {"dir", 1}, {"screens", 1}}; }

// The whole entry is built before it is stored, so an argument that throws leaves the window's
// earlier regions in force. A call replaces everything: leaving out "back" or "shown" empties that
// list.
Reply set_hit(Call& c) {
  HitEntry e;
  e.rects = read_rects(c, "rects", c.list("rects"));
  if (auto back = c.opt_list("back")) e.back = read_rects(c, "back", *back);
  e.interactive = c.flag("interactive");
  if (auto shown = c.opt_list("shown")) e.shown = read_rects(c, "shown", *shown);
  c.state<HitState>().set(c.label, std::move(e));
  return json();
}

// Empty unless the monitors form a row that one window can span. Positions are relative to the
// calling window, in its own scale.
Reply screens(Call& c) {
  auto& app = c.app();
  auto monitors = app.monitors();
  if (!monitors) return json::array();
  const auto records = monitor_records(*monitors);
  if (!platform::monitor_row_span(records)) return json::array();
  auto pos = app.outer_position(c.label);
  auto scale = app.scale_factor(c.label);
  auto primary = app.primary_monitor();
  // Two checks on the primary monitor: the query may fail, or succeed and report none.
  if (!pos || !scale || !primary || !*primary) return json::array();
  return monitors_json(records, pos->x, pos->y, *scale, monitor_record(**primary));
}

Reply cursor_screen(Call& c) {
  auto& app = c.app();
  auto cursor = app.cursor_position();
  auto monitors = app.monitors();
  if (!cursor || !monitors) return short_cursor_screen();
  const auto records = monitor_records(*monitors);
  const auto count = records.size();
  // Over a row the window covers every monitor, so the cursor is always on its screen.
  if (platform::monitor_row_span(records)) return json{{"here", true}, {"dir", 1}, {"screens", count}};
  auto pos = app.outer_position(c.label);
  if (!pos) return short_cursor_screen();
  const auto at = monitor_at(records, cursor->x, cursor->y);
  // The window's own screen is the one holding the pixel just inside its top-left corner. The sum
  // is done in 64 bits, so adding 1 cannot overflow.
  const auto own = monitor_at(records, double(int64_t{pos->x} + 1), double(int64_t{pos->y} + 1));
  if (!at || !own) return short_cursor_screen();
  // Compares the middles of the two screens: a cursor screen at -1280, 1280 wide, has its middle
  // at -640, left of 960 for a 1920 wide screen at 0, so "dir" is -1. Equal middles, as on the
  // same screen, give 1.
  const bool left = at->x + at->width * 0.5 < own->x + own->width * 0.5;
  // "x" counts from the left of the cursor screen's work area in that screen's scale: cursor 2120,
  // work area at 1920 and scale 2 give 100.
  return json{{"here", at->x == own->x && at->y == own->y},
              {"dir", left ? -1 : 1},
              {"x", number_or_null((cursor->x - at->work_x) / at->scale)},
              {"screens", count}};
}

// Over a row the window already belongs on every monitor, so it is only laid out again; otherwise
// it takes the work area of the cursor's screen. The cursor is asked for first, so failing to get
// it fails the command in both cases.
Reply move_to_cursor_screen(Call& c) {
  auto& app = c.app();
  auto cursor = app.cursor_position();
  if (!cursor) return shell::fail(cursor.error);
  auto monitors = app.monitors();
  if (!monitors) return shell::fail(monitors.error);
  const auto records = monitor_records(*monitors);
  if (platform::monitor_row_span(records)) {
    if (auto err = refit_window(app, c.label)) return shell::fail(*err);
    return json();
  }
  const auto at = monitor_at(records, cursor->x, cursor->y);
  if (!at) return shell::fail("no screen there");
  const platform::WindowRect area{at->work_x, at->work_y, at->work_w, at->work_h};
  if (auto err = placement::place_window(app, c.label, area)) return shell::fail(*err);
  return json();
}

Reply set_on_top(Call& c) {
  const bool on = c.flag("on");
  auto& app = c.app();
  if (on) {
    // The opposite level is cleared before the new one is asked for, so the window is not asked to
    // be above and below at once.
    app.set_always_on_bottom(c.label, false);
    app.set_always_on_top(c.label, true);
  } else {
    // Below ordinary windows, still over the desktop.
    app.set_always_on_top(c.label, false);
    app.set_always_on_bottom(c.label, true);
  }
  return json();
}

Reply give_keys_back(Call&) {
  // 0 means the watch has seen no other program's window yet; then nothing is activated and the
  // reply is the same.
  if (const uint64_t w = last_foreground_window()) platform::activate_window(w);
  return json();
}

}  // namespace

void register_covers_commands(shell::Dispatcher& d) {
  d.add("set_hit", Mode::S, set_hit);
  d.add("screens", Mode::S, screens);
  d.add("cursor_screen", Mode::S, cursor_screen);
  d.add("move_to_cursor_screen", Mode::S, move_to_cursor_screen);
  d.add("set_on_top", Mode::S, set_on_top);
  d.add("screen_busy", Mode::S, [](Call&) -> Reply { return json(platform::full_screen_in_front()); });
  // Focuses the calling window without noting who had the keys before; give_keys_back relies on
  // the window the cursor watch last stored.
  d.add("take_keys", Mode::S, [](Call& c) -> Reply {
    c.app().set_focus(c.label);
    return json();
  });
  d.add("give_keys_back", Mode::S, give_keys_back);
}

}  // namespace q::covers
