// "Another program" for the push-to-talk test: the test binary started again with
// QUORINS_GRAB_CHILD set grabs Ctrl+Shift+Space on its own X connection, says "ready" (or
// "failed" when the key is taken) and holds it until its standard input closes.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>

namespace {
bool failed = false;
int on_error(Display*, XErrorEvent*) {
  failed = true;
  return 0;
}
}  // namespace

int grab_child() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::puts("failed");
    return 1;
  }
  XSetErrorHandler(on_error);
  XGrabKey(d, XKeysymToKeycode(d, XK_space), ControlMask | ShiftMask, DefaultRootWindow(d), False, GrabModeAsync,
           GrabModeAsync);
  XSync(d, False);
  std::puts(failed ? "failed" : "ready");
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  XCloseDisplay(d);
  return 0;
}
