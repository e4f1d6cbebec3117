// Where overlay windows go: over the primary monitor's work area, or over monitors that stand
// side by side; and the media grant a bot window's web view gets. Used at start-up and by the
// features that open or move overlay windows.
#pragma once

#include <string>

#include "platform/monitors.h"
#include "shell/app.h"

namespace q::placement {

// Moves the window to the rectangle's corner, then gives it the rectangle's size; the first
// failure is answered.
shell::Status place_window(shell::AppApi& app, const std::string& label, const platform::WindowRect& rect);

// Lays an overlay window over monitors that stand side by side in one row, else over the
// primary monitor's work area (no change when there is none). The monitors come from the
// display server, virtual ones included.
shell::Status fit_window_to_monitor(shell::AppApi& app, const std::string& label);
// The same over monitors already read.
shell::Status fit_window_to_monitors(shell::AppApi& app, const std::string& label,
                                     const platform::DisplayMonitors& list);

// Lets the window's app pages use the microphone and the camera without a prompt. Queued on the
// event loop; a failure leaves the web view's own handling.
void send_window_request(shell::AppApi& app, const std::string& label);

}  // namespace q::placement
