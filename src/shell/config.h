// What is compiled into the executable about the app itself: identity, the configured window,
// the app origin, the page policy and the capability rules for the shell's own operations.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace q::shell {

struct AppInfo {
  std::string name = "Quorins";
  std::string version = "0.9.26";
  int major = 0, minor = 9, patch = 26;
  std::string identifier = "com.tallowmere.quorins";
  std::string package = "quorins";
  std::string authors = "Halvern Mills LLC";
  std::string description = "Quorins desktop prototype";
};
const AppInfo& app_info();

// The pages' origin: a fixed custom scheme (storage is keyed by it, so it never changes), and
// a second scheme for local files (another origin, so a file can never act as an app page).
inline constexpr std::string_view kAppScheme = "qapp";
inline constexpr std::string_view kAppHost = "quorins";
inline constexpr std::string_view kAppOrigin = "qapp://quorins";
inline constexpr std::string_view kFileScheme = "qfile";
inline constexpr std::string_view kFileOrigin = "qfile://localhost";

// The content-security policy of every app page: scripts only from the app origin (plus
// WebAssembly compilation and module or blob workers); pictures, media and connections as the
// features need them. Plain http: and ws: to loopback only for the test fakes (`test_fakes`,
// the app started with "--test-commands"); the product reaches local servers through native
// proxies.
std::string page_policy(bool test_fakes = false);

// A window the shell creates. Sizes and positions are logical pixels.
struct WindowOptions {
  std::string label;
  std::string page = "index.html";  // path on the app origin
  std::string title = "Quorins";
  double width = 800, height = 600;
  std::optional<double> x, y;
  bool resizable = true;
  bool transparent = false;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;  // take the keyboard when shown
  bool visible = true;
  bool center = false;  // without x and y: centred on the screen
  std::optional<double> min_width, min_height;  // the smallest inner size the person may give it
  // Runs on the event loop once, when the window is asked to close (by the person, its page or
  // the app); it cannot keep the window open.
  std::function<void()> on_close_request;
};

// Window "main" as configured: transparent, undecorated, always on top, no taskbar button,
// no focus when created, not resizable.
WindowOptions main_window_options();

// The shell's own operations that pages may call, and the rule check by window label.
// Every window may call every app command; these rules cover only the shell's operations.
bool label_matches(std::string_view pattern, std::string_view label);
bool capability_allows(std::string_view label, std::string_view op);
// Every operation the shell knows (so a typo is told apart from a refusal).
const std::vector<std::string>& shell_operations();

}  // namespace q::shell
