// The desktop app's start: GTK, the shell, the app's commands and hooks, the event loop.
#pragma once

#include <functional>

#include "shell/gtk_app.h"

namespace q::shell {

struct DesktopOptions {
  bool automation = false;     // "--automation": WebKitWebDriver drives the web views
  bool test_commands = false;  // "--test-commands": the shell's test commands are there too
};
DesktopOptions parse_desktop_args(int argc, char** argv);

// The shell's own commands ("quit").
void register_shell_commands(Dispatcher& d);

// Commands that exist only for the end-to-end tests and benchmarks of the shell.
void register_test_commands(Dispatcher& d);

// Lays a window over the work area of the primary monitor (unchanged when there is none).
Status place_over_work_area(AppApi& app, const std::string& label);

// Runs the desktop app: initialises GTK (exit code 101 and a line on standard error when that
// or the assembly fails), makes the App, registers the shell's commands, lets `assemble` add
// the features' managed states, commands and hooks, opens window "main" and runs until exit.
[[noreturn]] void run_desktop(int argc, char** argv, const std::function<void(App&)>& assemble = {});

}  // namespace q::shell
