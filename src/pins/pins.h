// The pins window: a second overlay ("pins", page pins.html) over the desktop that keeps copies
// of a few room things and desk papers in front of other programs' windows while the main
// window stays behind them. Its page takes clicks only on the copies and hands them to "main".
#pragma once

#include <string_view>

#include "shell/app.h"
#include "shell/dispatcher.h"

namespace q::pins {

inline constexpr std::string_view kPinsLabel = "pins";

// Set up as "main" is (see-through, undecorated, on top, no taskbar button, no focus), but
// built hidden: it is shown once it lies over the monitor and lets clicks through.
shell::WindowOptions pins_window_options();

// on: shows the pins window, building it the first time; off: hides it if there is one. The
// window is never closed here, except one that could not be fitted, made click-through or
// shown: an always-on-top window that takes clicks would cover the desktop, so it goes again
// and the next call builds it afresh.
shell::Status show_pins(shell::AppApi& app, bool on);

// show_pins (argument `on`).
void register_pins_commands(shell::Dispatcher& dispatcher);

}  // namespace q::pins
