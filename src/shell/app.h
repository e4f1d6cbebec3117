// What features may ask of the running app. The GTK shell implements it; tests fake it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "shell/config.h"

namespace q::shell {

// Nothing when a window request was carried out, else the shell's failure text.
using Status = std::optional<std::string>;

// A window request's value, or the shell's failure text.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::string error;
  static Outcome ok(T v) { return Outcome{std::move(v), {}}; }
  static Outcome fail(std::string e) { return Outcome{std::nullopt, std::move(e)}; }
  explicit operator bool() const { return value.has_value(); }
  const T& operator*() const { return *value; }
  const T* operator->() const { return &*value; }
};

struct PhysicalPoint {
  double x = 0, y = 0;
};
struct PhysicalPosition {
  int32_t x = 0, y = 0;
};
struct PhysicalSize {
  uint32_t width = 0, height = 0;
};
// Where a window lies (its outer position) and its scale factor.
struct WindowPlace {
  PhysicalPosition position;
  double scale = 1;
};
// A rectangle in a window's logical pixels, from its top-left corner.
struct LogicalRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const LogicalRect&) const = default;
};

// The failure of a window request for a label with no window.
inline std::string no_window_text(const std::string& label) { return "window not found: " + label; }

class AppApi {
 public:
  virtual ~AppApi() = default;
  // Events to one window (by label) or to every window. Safe from any thread.
  virtual void emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) = 0;
  virtual void emit_all(const std::string& event, const nlohmann::json& payload) = 0;
  // Runs `fn` on the event-loop thread (at once when already there, else queued).
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Ends the app with `code` after the exit hook.
  virtual void exit(int code) = 0;
  // Lets the pages load files under `folder` through the asset protocol. False on failure.
  virtual bool allow_folder(const std::string& folder) = 0;
  // Whether a window with this label exists now.
  virtual bool has_window(const std::string& label) = 0;
  // Started for the tests ("--test-commands").
  virtual bool under_test() const { return false; }

  // Window requests. Each runs on the event loop; called from another thread it waits for the
  // answer. Positions and sizes are physical pixels of the virtual screen.

  // Like emit_to, but tells whether the window was there to take the event.
  virtual Status emit_to_window(const std::string& label, const std::string& event, const nlohmann::json& payload) {
    if (!has_window(label)) return no_window_text(label);
    emit_to(label, event, payload);
    return std::nullopt;
  }
  // The labels of the open windows.
  virtual std::vector<std::string> window_labels() { return {}; }
  // Opens a window with its page from the app origin; fails when the label is taken.
  virtual Status open_window(const WindowOptions& opts) { return unavailable(opts.label); }
  virtual Status close_window(const std::string& label) { return unavailable(label); }
  virtual Status show_window(const std::string& label, bool /*visible*/) { return unavailable(label); }
  virtual Outcome<PhysicalPosition> outer_position(const std::string& label) { return {std::nullopt, unavailable(label)}; }
  virtual Outcome<PhysicalSize> outer_size(const std::string& label) { return {std::nullopt, unavailable(label)}; }
  virtual Outcome<PhysicalSize> inner_size(const std::string& label) { return {std::nullopt, unavailable(label)}; }
  virtual Outcome<double> scale_factor(const std::string& label) { return {std::nullopt, unavailable(label)}; }
  // The outer position and scale as the window system last reported them. Unlike the requests
  // above it may answer at once from any thread, without a trip to the event loop: the cursor
  // watch asks for it many times a second.
  virtual Outcome<WindowPlace> window_place(const std::string& label) {
    auto pos = outer_position(label);
    if (!pos) return Outcome<WindowPlace>::fail(pos.error);
    auto scale = scale_factor(label);
    if (!scale) return Outcome<WindowPlace>::fail(scale.error);
    return Outcome<WindowPlace>::ok({*pos, *scale});
  }
  virtual Status set_position(const std::string& label, int32_t /*x*/, int32_t /*y*/) { return unavailable(label); }
  virtual Status set_size(const std::string& label, uint32_t /*width*/, uint32_t /*height*/) { return unavailable(label); }
  virtual Status set_title(const std::string& label, const std::string& /*title*/) { return unavailable(label); }
  // Click-through: the window lets every click pass to what lies below it.
  virtual Status set_ignore_cursor_events(const std::string& label, bool /*ignore*/) { return unavailable(label); }
  // Whether a compositing manager draws the windows; without one, the transparent parts of a
  // window paint black. May change while the app runs.
  virtual bool is_composited() { return true; }
  // Draws only these parts of the window (and takes clicks only there); none: the whole window.
  virtual Status set_visible_region(const std::string& label, const std::optional<std::vector<LogicalRect>>& /*parts*/) {
    return unavailable(label);
  }
  virtual Status set_always_on_top(const std::string& label, bool /*on*/) { return unavailable(label); }
  virtual Status set_always_on_bottom(const std::string& label, bool /*on*/) { return unavailable(label); }
  virtual Status set_focus(const std::string& label) { return unavailable(label); }
  // Puts text on the desktop's clipboard (on the event loop; called from another thread it
  // waits). Fails where there is no desktop to copy to.
  virtual Status copy_text(const std::string& /*text*/) { return std::string("there is no clipboard"); }
  // Brings a minimised window back.
  virtual Status unminimize(const std::string& label) { return unavailable(label); }
  // Grants the microphone and the camera to the window's app pages without a prompt.
  virtual Status allow_media(const std::string& label) { return unavailable(label); }
  // The monitors with their work areas, the primary one (none when the system names none),
  // and the pointer.
  virtual Outcome<std::vector<platform::Monitor>> monitors() {
    auto m = platform::monitors();
    if (!m.error.empty()) return Outcome<std::vector<platform::Monitor>>::fail(m.error);
    return Outcome<std::vector<platform::Monitor>>::ok(std::move(m.monitors));
  }
  virtual Outcome<std::optional<platform::Monitor>> primary_monitor() {
    auto all = monitors();
    if (!all) return Outcome<std::optional<platform::Monitor>>::fail(all.error);
    for (const auto& m : *all)
      if (m.primary) return Outcome<std::optional<platform::Monitor>>::ok(m);
    return Outcome<std::optional<platform::Monitor>>::ok(std::nullopt);
  }
  virtual Outcome<PhysicalPoint> cursor_position() {
    std::string err;
    auto p = platform::cursor_position(&err);
    if (!p) return Outcome<PhysicalPoint>::fail(err);
    return Outcome<PhysicalPoint>::ok({p->first, p->second});
  }

 protected:
  static std::string unavailable(const std::string&) { return "window requests are not available"; }
};

}  // namespace q::shell
