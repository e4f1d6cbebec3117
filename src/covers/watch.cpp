#include "covers/watch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "platform/monitors.h"

namespace q::covers {

namespace {

std::atomic<uint64_t> g_last_foreground{0};

constexpr auto kTick = std::chrono::milliseconds(30);
// The refit check's period: every 100th tick of a watch polling every 30 ms.
constexpr auto kRefitEvery = std::chrono::milliseconds(3000);
// How long a still desktop goes unlooked at.
constexpr auto kIdleLook = std::chrono::milliseconds(1000);

nlohmann::json number_or_null(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(); }

// A radius past this would only cost rows; no panel's corner is that round.
constexpr double kMaxRound = 256;

// The visible parts of a window without a compositor: every rectangle that takes the mouse and
// every one the page shows without taking it, grown to whole pixels. A rounded rectangle goes as
// rows with its corners cut off in steps: no black square shows behind a round corner.
std::vector<shell::LogicalRect> drawn_parts(const HitEntry& e) {
  std::vector<shell::LogicalRect> out;
  auto add = [&](const Rect& r) {
    if (!(r.w > 0 && r.h > 0)) return;
    const double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    const double x0 = std::floor(r.x), y0 = std::floor(r.y), x1 = std::ceil(r.x + r.w), y1 = std::ceil(r.y + r.h);
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
    const double cx0 = std::clamp(x0, lo, hi), cy0 = std::clamp(y0, lo, hi);
    const double cx1 = std::clamp(x1, lo, hi), cy1 = std::clamp(y1, lo, hi);
    const double w = std::min(cx1 - cx0, hi), h = std::min(cy1 - cy0, hi);
    if (w <= 0 || h <= 0) return;
    const auto X = int32_t(cx0), Y = int32_t(cy0), W = int32_t(w), H = int32_t(h);
    const double rad = std::min({r.r, w / 2, h / 2, kMaxRound});
    const int32_t n = rad > 0 ? int32_t(std::floor(rad)) : 0;
    // Row i of a corner is cut where the circle stands at the row's edge nearer the middle: every
    // pixel whose middle lies in the rounded box is kept.
    auto inset = [&](int32_t i) {
      const double dy = rad - i - 1;
      return int32_t(std::floor(rad - std::sqrt(std::max(0.0, rad * rad - dy * dy))));
    };
    for (int32_t i = 0; i < n;) {
      int32_t j = i + 1;
      while (j < n && inset(j) == inset(i)) ++j;
      const int32_t d = inset(i);
      if (W - 2 * d > 0) {
        out.push_back({X + d, Y + i, W - 2 * d, j - i});
        out.push_back({X + d, Y + H - j, W - 2 * d, j - i});
      }
      i = j;
    }
    if (H - 2 * n > 0) out.push_back({X, Y + n, W, H - 2 * n});
  };
  for (const auto& r : e.rects) add(r);
  for (const auto& r : e.back) add(r);
  for (const auto& r : e.shown) add(r);
  return out;
}

void append_int(std::string& out, int64_t v) {
  char buf[24];
  const int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
  out.append(buf, size_t(n));
}

}  // namespace

uint64_t last_foreground_window() { return g_last_foreground.load(std::memory_order_relaxed); }
void set_last_foreground_window(uint64_t window) { g_last_foreground.store(window, std::memory_order_relaxed); }

bool is_overlay_label(std::string_view label) {
  return label == "main" || label == "pins" || label == "p2" || label == "p3";
}

bool is_chat_label(std::string_view label) { return label.size() >= 5 && label.substr(0, 5) == "chat-"; }

int32_t local_edge(int32_t v, int32_t origin, double scale) {
  const double d = std::round(double(int64_t{v} - origin) / scale);
  if (std::isnan(d)) return 0;
  if (d <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (d >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return int32_t(d);
}

int64_t quarter_cell(double v) {
  const double d = std::round(4.0 * v);
  if (std::isnan(d)) return 0;
  // 2^63 is exactly representable; anything at or beyond it saturates.
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return int64_t(d);
}

void write_local_covers(const std::vector<platform::Cover>& covers, int32_t origin_x, int32_t origin_y, double scale,
                        std::string& out) {
  out.clear();
  out.push_back('[');
  for (size_t i = 0; i < covers.size(); ++i) {
    const auto& c = covers[i];
    if (i) out.push_back(',');
    out.push_back('[');
    append_int(out, local_edge(c.left, origin_x, scale));
    out.push_back(',');
    append_int(out, local_edge(c.top, origin_y, scale));
    out.push_back(',');
    append_int(out, local_edge(c.right, origin_x, scale));
    out.push_back(',');
    append_int(out, local_edge(c.bottom, origin_y, scale));
    out.push_back(']');
  }
  out.push_back(']');
}

CursorWatch::CursorWatch(shell::AppApi& app, HitState& hits, platform::DesktopWatch& desktop)
    : app_(app), hits_(hits), desktop_(desktop) {
  text_.reserve(128);
}

bool CursorWatch::tick() { return tick(tick_ % 100 == 0); }

bool CursorWatch::tick(bool refit_now) {
  const std::vector<std::string> labels = app_.window_labels();
  bool has_main = false;
  for (const auto& l : labels) has_main = has_main || l == "main";
  if (!has_main) {
    // Nobody switches them any more: the windows left behind must not catch the person's clicks.
    for (const auto& l : labels) {
      auto it = mem_.find(l);
      if (!is_chat_label(l) && it != mem_.end() && it->second.hit != false) app_.set_ignore_cursor_events(l, true);
    }
    return false;
  }

  // A window that (re)appears starts afresh: its page has heard nothing yet, and a new window
  // is drawn whole and may take the mouse whatever an earlier one of that label did.
  std::set<std::string> now(labels.begin(), labels.end());
  for (const auto& l : now)
    if (!present_.count(l)) mem_[l] = Memory{};
  present_ = std::move(now);

  if (refit_now) refit(labels);

  desktop_.snapshot(snap_);
  if (snap_.foreign_active) set_last_foreground_window(snap_.foreign_active);
  ++tick_;

  const bool composited = app_.is_composited();
  for (const auto& label : labels)
    if (!is_chat_label(label)) serve(label, composited);
  return true;
}

void CursorWatch::refit(const std::vector<std::string>& labels) {
  std::optional<std::optional<platform::WindowRect>> span;  // asked once per check
  for (const auto& label : labels) {
    if (!is_overlay_label(label)) continue;
    if (!span) {
      auto monitors = app_.monitors();
      if (!monitors) return;  // every window keeps its spanning memory
      span = platform::monitor_row_span(monitor_records(*monitors));
    }
    Memory& m = mem_[label];
    if (*span) {
      const auto& s = **span;
      auto pos = app_.outer_position(label);
      auto size = app_.outer_size(label);
      if (!pos || !size || pos->x != s.x || pos->y != s.y || size->width != s.width || size->height != s.height)
        refit_window(app_, label);
      m.spanning = true;
    } else {
      if (m.spanning) refit_window(app_, label);
      m.spanning = false;
    }
  }
}

void CursorWatch::serve(const std::string& label, bool composited) {
  if (!snap_.have_pointer) return;
  auto place = app_.window_place(label);
  if (!place) return;
  const shell::PhysicalPosition* pos = &place->position;
  const double scale = place->scale;
  Memory& m = mem_[label];

  const double cx = snap_.pointer_x, cy = snap_.pointer_y;
  bool over_cover = false;
  for (const auto& c : snap_.covers) {
    if (c.left <= cx && cx < c.right && c.top <= cy && cy < c.bottom) {
      over_cover = true;
      break;
    }
  }
  const double px = (cx - pos->x) / scale, py = (cy - pos->y) / scale;
  const bool hit = hits_.hit_test(label, px, py, over_cover);

  write_local_covers(snap_.covers, pos->x, pos->y, scale, text_);
  if (!m.covers || *m.covers != text_) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& c : snap_.covers)
      list.push_back({local_edge(c.left, pos->x, scale), local_edge(c.top, pos->y, scale),
                      local_edge(c.right, pos->x, scale), local_edge(c.bottom, pos->y, scale)});
    app_.emit_to(label, "covers", list);
    m.covers = text_;
  }

  if (m.hit != hit) {
    const shell::Status st = app_.set_ignore_cursor_events(label, !hit);
    // A window left in front of the person's clicks is worse than asking again next tick.
    if (!st || hit) m.hit = hit;
  }

  if (is_overlay_label(label)) {
    // Without a compositor the see-through parts paint black, so only the regions are drawn.
    const auto [entry, serial] = composited ? std::pair<HitEntry, uint64_t>{} : hits_.entry(label);
    const uint64_t want = composited ? kWhole : serial;
    if (m.drawn != want) {
      const shell::Status st = composited ? app_.set_visible_region(label, std::nullopt)
                                          : app_.set_visible_region(label, drawn_parts(entry));
      if (!st) m.drawn = want;
    }
  }

  const int64_t qx = quarter_cell(px), qy = quarter_cell(py);
  const bool down = snap_.primary_down;
  if (!m.has_cursor || m.qx != qx || m.qy != qy || m.down != down) {
    app_.emit_to(label, "cursor", nlohmann::json::array({number_or_null(px), number_or_null(py), down}));
    m.has_cursor = true;
    m.qx = qx, m.qy = qy, m.down = down;
  }
}

shell::Status start_cursor_watch(shell::AppApi& app, HitState& hits) {
  static std::atomic<bool> started{false};
  if (started.load()) return std::nullopt;
  std::shared_ptr<platform::DesktopWatch> desktop = platform::open_desktop_watch();
  if (!desktop) return std::string("cannot watch the display");
  if (started.exchange(true)) return std::nullopt;
  std::thread([&app, &hits, desktop] {
    CursorWatch watch(app, hits, *desktop);
    if (!desktop->hears_pointer()) {
      do std::this_thread::sleep_for(kTick);
      while (watch.tick());
      return;
    }
    // Woken by changes: the pointer's raw motion and buttons, the desktop's windows, new hit
    // regions. A pointer moved without motion (another program warping it) and a compositor
    // coming or going are seen at the next idle look.
    hits.on_change([desktop] { desktop->wake(); });
    using Clock = std::chrono::steady_clock;
    Clock::time_point last_refit{};
    std::this_thread::sleep_for(kTick);
    for (;;) {
      const auto now = Clock::now();
      const bool refit = last_refit == Clock::time_point{} || now - last_refit >= kRefitEvery;
      if (refit) last_refit = now;
      if (!watch.tick(refit)) break;
      const auto ticked = Clock::now();
      const auto until_refit = last_refit + kRefitEvery - ticked;
      const auto wait = std::min<Clock::duration>(kIdleLook, std::max<Clock::duration>(until_refit, {}));
      desktop->wait_for_change(int(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
      // A moving pointer is looked at every 30 ms, as by polling; its motion events in between
      // are taken in by the next wait.
      std::this_thread::sleep_until(ticked + kTick);
    }
    hits.on_change({});
  }).detach();
  return std::nullopt;
}

}  // namespace q::covers
