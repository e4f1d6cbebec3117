/*
 * Serves a page's request for a pop-out chat window. The registered command gathers the arguments
 * into a request; chat_window checks the label against the asking window, then raises the window
 * if it is already open or builds options and opens a new one. The label prefix is what ties a
 * pop-out to its owner: the label check and the closing sweep both rest on it, and no list of
 * pop-outs is kept here.
 */
#include <algorithm>
#include <cmath>

#include "chat/chat.h"
#include "common/text.h"

namespace q::chat {

namespace {

constexpr double kDefaultWidth = 420, kDefaultHeight = 600;
constexpr double kMinWidth = 300, kMaxWidth = 2400, kMinHeight = 320, kMaxHeight = 1600;
constexpr size_t kTitleChars = 60;

std::string prefix_of(std::string_view owner) { return "chat-" + std::string(owner) + "-"; }

// Absent, null and non-finite values all give none, so the defaults apply; a value of another type
// throws. NaN must not get through, as std::clamp cannot bound it.
std::optional<double> opt_number(const shell::Call& c, const char* key) {
  if (!c.args.is_object() || !c.args.contains(key) || c.args[key].is_null()) return std::nullopt;
  const auto& v = c.args[key];
  if (!v.is_number()) throw c.arg_error(key, shell::invalid_type(v, "a number"));
  const double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

}  // namespace

bool pop_label_allowed(std::string_view owner, std::string_view label) {
  if (owner.substr(0, 5) == "chat-") return false;
  const std::string prefix = prefix_of(owner);
  // The size test demands at least one digit, since all_of accepts an empty range. For owner "p2",
  // "chat-p2-17" passes and "chat-p2-" does not.
  if (label.size() <= prefix.size() || label.substr(0, prefix.size()) != prefix) return false;
  const std::string_view digits = label.substr(prefix.size());
  return digits.size() <= 8 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool place_on_monitors(const std::vector<platform::Monitor>& monitors, double x, double y) {
  for (const auto& m : monitors) {
    const double s = m.scale > 0 ? m.scale : 1;
    const double left = m.bounds.x / s, top = m.bounds.y / s;
    const double width = m.bounds.w / s, height = m.bounds.h / s;
    // A monitor 3840 pixels wide at scale 2 with its left edge at 0 is 1920 wide here, so x may
    // run from -80 to 1840.
    if (left <= x + 80 && x + 80 <= left + width && top <= y && y + 30 <= top + height) return true;
  }
  return false;
}

shell::WindowOptions pop_window_options(const PopRequest& req,
                                        const std::optional<std::vector<platform::Monitor>>& monitors) {
  shell::WindowOptions o;
  o.label = req.label;
  o.page = "popchat.html";
  o.title = clip_chars(req.title, kTitleChars);
  if (o.title.empty()) o.title = "Quorins";
  o.width = std::clamp(req.w.value_or(kDefaultWidth), kMinWidth, kMaxWidth);
  o.height = std::clamp(req.h.value_or(kDefaultHeight), kMinHeight, kMaxHeight);
  o.min_width = kMinWidth;
  o.min_height = kMinHeight;
  o.always_on_top = req.top.value_or(false);
  o.center = true;
  // A corner that lies on no present monitor is dropped, which leaves the window centred.
  if (req.x && req.y && monitors && place_on_monitors(*monitors, *req.x, *req.y)) {
    o.x = *req.x;
    o.y = *req.y;
  }
  return o;
}

shell::Status chat_window(shell::AppApi& app, const std::string& owner, const PopRequest& req) {
  if (!pop_label_allowed(owner, req.label)) return std::string(kNotAChatWindow);
  if (app.has_window(req.label)) {
    app.unminimize(req.label);
    app.show_window(req.label, true);
    return app.set_focus(req.label);
  }
  std::optional<std::vector<platform::Monitor>> monitors;
  if (req.x && req.y)
    if (auto m = app.monitors()) monitors = *m;
  shell::WindowOptions o = pop_window_options(req, monitors);
  // The handler runs after this call has returned, so it copies owner and label; app is held by
  // reference and must outlive the window.
  o.on_close_request = [&app, owner, label = req.label] { app.emit_to(owner, "pop-closed", label); };
  return app.open_window(o);
}

void close_pop_outs(shell::AppApi& app, const std::string& owner) {
  const std::string prefix = prefix_of(owner);
  // The prefix ends in a dash, so closing for "p2" leaves "chat-p20-1" open.
  for (const auto& label : app.window_labels())
    if (label.size() > prefix.size() && label.compare(0, prefix.size(), prefix) == 0) app.close_window(label);
}

void register_chat_commands(shell::Dispatcher& d) {
  d.add("chat_window", shell::Mode::A, [](shell::Call& c) -> shell::Reply {
    PopRequest req;
    req.label = c.text("label");
    req.title = c.text("title");
    req.x = opt_number(c, "x");
    req.y = opt_number(c, "y");
    req.w = opt_number(c, "w");
    req.h = opt_number(c, "h");
    req.top = c.opt_flag("top");
    // The owner comes from the call itself, not its arguments, so a page cannot name another
    // window as owner.
    if (auto err = chat_window(c.app(), c.label, req)) return shell::fail(*err);
    return nullptr;
  });
}

}  // namespace q::chat
