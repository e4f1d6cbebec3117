#include "shell/config.h"

#include <algorithm>

namespace q::shell {

const AppInfo& app_info() {
  static const AppInfo info;
  return info;
}

std::string page_policy(bool test_fakes) {
  const std::string files(kFileOrigin);
  // The test fakes serve plain http and ws on loopback; the product itself reaches only https/wss
  // hosts, so a page may neither connect to nor frame a local server outside test mode.
  const std::string web_loopback = test_fakes ? " http://127.0.0.1:* http://localhost:*" : "";
  const std::string loopback = test_fakes ? web_loopback + " ws://127.0.0.1:* ws://localhost:*" : "";
  return "default-src 'self'; "
         "script-src 'self' 'wasm-unsafe-eval'; "
         "worker-src 'self' blob:; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob: https: " + files + "; "
         "media-src 'self' data: blob: https: http: mediastream: " + files + "; "
         "font-src 'self' data:; "
         "connect-src 'self' data: blob: https: wss:" + loopback + " " + files + "; "
         "frame-src https:" + web_loopback + "; "
         "object-src 'none'; "
         "base-uri 'none'; "
         "form-action 'none'";
}

WindowOptions main_window_options() {
  WindowOptions w;
  w.label = "main";
  w.page = "index.html";
  w.title = app_info().name;
  w.width = 900;
  w.height = 600;
  w.resizable = false;
  w.transparent = true;
  w.decorations = false;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.focus = false;
  return w;
}

bool label_matches(std::string_view pattern, std::string_view label) {
  // '*' matches any run of characters, including none.
  size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p, ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

// Reading app information, events, and reading (not changing) the own window.
const std::vector<std::string> kDefaultSet = {
    "app.name",           "app.version",           "app.identifier",       "event.emit",
    "event.emit_to",      "window.inner_size",     "window.outer_size",    "window.outer_position",
    "window.scale_factor", "window.title",         "window.is_minimized",  "window.is_maximized",
    "window.is_visible",  "window.is_focused",     "window.toggle_maximize",
};
// What only the pop-out chats may do to their own window.
const std::vector<std::string> kPopOutSet = {
    "window.close", "window.set_always_on_top", "window.set_size", "window.set_title"};

struct Rule {
  std::vector<std::string> labels;
  std::vector<const std::vector<std::string>*> sets;
};
const Rule kRules[] = {
    {{"main", "p2", "p3", "pins"}, {&kDefaultSet}},
    {{"chat-*"}, {&kDefaultSet, &kPopOutSet}},
};

bool in(const std::vector<std::string>& set, std::string_view op) {
  return std::find(set.begin(), set.end(), op) != set.end();
}

}  // namespace

bool capability_allows(std::string_view label, std::string_view op) {
  for (const Rule& r : kRules) {
    bool match = false;
    for (const auto& pat : r.labels) match = match || label_matches(pat, label);
    if (!match) continue;
    for (const auto* set : r.sets)
      if (in(*set, op)) return true;
  }
  return false;
}

const std::vector<std::string>& shell_operations() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> v = kDefaultSet;
    v.insert(v.end(), kPopOutSet.begin(), kPopOutSet.end());
    // Known, but granted to no window: pages never register system-wide shortcuts.
    v.push_back("global_shortcut.register");
    v.push_back("global_shortcut.unregister");
    return v;
  }();
  return all;
}

}  // namespace q::shell
