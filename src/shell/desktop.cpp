/*
 * Starts the desktop process and hands control to the App's event loop. run_desktop reads the
 * flags, prepares the drawing environment, starts GTK and builds the App; the commands and the
 * caller's assembly come after that because they need its dispatcher and states. The window is
 * laid over the work area by a setup hook, which the App runs later from inside its loop.
 */
#include "shell/desktop.h"

#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/file_shell.h"
#include "platform/graphics.h"
#include "platform/platform.h"

namespace q::shell {

DesktopOptions parse_desktop_args(int argc, char** argv) {
  DesktopOptions o;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) o.automation = true;
    else if (std::strcmp(argv[i], "--test-commands") == 0) o.test_commands = true;
  }
  return o;
}

void register_shell_commands(Dispatcher& d) {
  d.add("quit", Mode::S, [](Call& c) -> Reply {
    c.app().exit(0);
    return json();
  });
}

Status place_over_work_area(AppApi& app, const std::string& label) {
  auto primary = app.primary_monitor();
  if (!primary) return primary.error;
  // Having no monitor counts as success, so the start goes on with the window where it was.
  if (!*primary) return std::nullopt;
  const auto& area = (*primary)->work;
  if (auto err = app.set_position(label, area.x, area.y)) return err;
  return app.set_size(label, area.w, area.h);
}

void run_desktop(int argc, char** argv, const std::function<void(App&)>& assemble) {
  // With the signal ignored, a write to a closed pipe or socket returns an error instead of ending
  // the process.
  std::signal(SIGPIPE, SIG_IGN);
  const DesktopOptions opts = parse_desktop_args(argc, argv);
  // Before any thread or drawing: the web processes take the environment with them.
  platform::keep_gl_cache_off_a_full_disk();
  platform::paint_on_cpu_without_gpu();
  platform::draw_gl_inline_without_gpu();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "Quorins failed to start: no display\n");
    platform::end_process(101);
  }
  // The app lives until the process ends; it is never destroyed (threads may still use it).
  auto* app = new App(App::Options{opts.automation, opts.test_commands});
  register_shell_commands(app->dispatcher());
  if (opts.test_commands) register_test_commands(app->dispatcher());
  app->set_setup([](App& a) { return place_over_work_area(a, "main"); });
  if (assemble) assemble(*app);
  app->run({main_window_options()});
}

}  // namespace q::shell
