// The window in front, as the window manager names it.
#pragma once

#include <string>

namespace q::platform {

// The title of the active window (EWMH _NET_ACTIVE_WINDOW; its _NET_WM_NAME, else WM_NAME),
// as UTF-8 text with invalid bytes replaced. Empty when there is no display, no active window
// or no title. Safe from any thread: it opens a connection of its own.
std::string active_window_title();

}  // namespace q::platform
