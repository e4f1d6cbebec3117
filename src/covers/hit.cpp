/*
 * Decides whether a point in a window takes the mouse, and keeps the regions that decide it.
 * Setting a label's entry replaces it, stamps it with the next change number and then calls the
 * listener; readers compare that number to see whether the regions changed. One mutex guards the
 * entries, the counter and the listener, and entries are handed out as copies.
 */
#include "covers/covers.h"

#include <algorithm>

namespace q::covers {

bool rect_contains(const Rect& r, double px, double py) {
  // NaN compares false everywhere, so a broken rectangle holds nothing.
  if (!(r.x <= px && px <= r.x + r.w && r.y <= py && py <= r.y + r.h)) return false;
  // Capped at half the shorter side: a 10 by 4 box with radius 8 is rounded by 2.
  const double rad = std::min({r.r, r.w / 2, r.h / 2});
  if (!(rad > 0)) return true;
  // The nearest point of the box shrunk by the radius: within the radius of it, or not at all.
  const double cx = std::clamp(px, r.x + rad, r.x + r.w - rad), cy = std::clamp(py, r.y + rad, r.y + r.h - rad);
  return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= rad * rad;
}

void HitState::set(const std::string& label, HitEntry entry) {
  std::function<void()> tell;
  {
    std::lock_guard lk(mu_);
    Stored& s = entries_[label];
    s.entry = std::move(entry);
    // One counter serves all labels and is raised before use, so a stored entry never has 0.
    // Setting equal regions again still counts as a change.
    s.serial = ++serial_;
    tell = on_change_;
  }
  // Called on a copy after the lock is released, so the listener may use this object without
  // deadlock. A copy already taken can still run after on_change has replaced it.
  if (tell) tell();
}

void HitState::on_change(std::function<void()> fn) {
  std::lock_guard lk(mu_);
  on_change_ = std::move(fn);
}

bool HitState::hit_test(const std::string& label, double x, double y, bool over_cover) const {
  std::lock_guard lk(mu_);
  auto it = entries_.find(label);
  if (it == entries_.end()) return false;
  const HitEntry& e = it->second.entry;
  if (e.interactive) return true;
  for (const auto& r : e.rects)
    if (rect_contains(r, x, y)) return true;
  if (!over_cover)
    for (const auto& r : e.back)
      if (rect_contains(r, x, y)) return true;
  return false;
}

std::pair<HitEntry, uint64_t> HitState::entry(const std::string& label) const {
  std::lock_guard lk(mu_);
  auto it = entries_.find(label);
  if (it == entries_.end()) return {HitEntry{}, 0};
  return {it->second.entry, it->second.serial};
}

uint64_t HitState::changes(const std::string& label) const {
  std::lock_guard lk(mu_);
  auto it = entries_.find(label);
  return it == entries_.end() ? 0 : it->second.serial;
}

HitState& manage_hit_state(shell::States& states) { return states.manage<HitState>(); }

}  // namespace q::covers
