// A private X server with openbox for tests that change windows, desktops and the pointer, so
// they disturb no other test of the session. Windows are made on a connection of the test's own.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. spawn_quiet copies the list with DISPLAY replaced,
// and the start of Xvfb hands it on unchanged.
extern char** environ;

namespace q::test {

// Starts argv[0], looked up on PATH, with its output thrown away, and returns without waiting. The
// caller has to reap the child with waitpid; -1 means that it could not be started.
inline pid_t spawn_quiet(const std::vector<std::string>& argv, const std::string& display) {
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env_s.push_back(*e);
  // The inherited DISPLAY was left out above, so the child finds a single entry and cannot land on
  // the display of the surrounding session.
  env_s.push_back("DISPLAY=" + display);
  // These pointers lead into env_s and args, so both vectors must be complete before the first
  // pointer is taken: a later push_back could move the strings.
  std::vector<char*> env, a;
  for (auto& s : env_s) env.push_back(s.data());
  env.push_back(nullptr);
  std::vector<std::string> args = argv;
  for (auto& s : args) a.push_back(s.data());
  a.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawnp returns an error number, and after a failure the content of pid is unspecified,
  // hence the reset to -1.
  if (posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Runs a tool against the display and answers its exit code.
inline int run_tool(const std::vector<std::string>& argv, const std::string& display) {
  const pid_t pid = spawn_quiet(argv, display);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // WEXITSTATUS means something only after a normal exit. A tool killed by a signal gives -1,
  // which no real exit code (0 to 255) can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits until `ok` holds, for at most `limit` (a safety net, not a measured time).
inline bool wait_for(const std::function<bool()>& ok, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is asked before the clock, so it runs at least once even with a limit of zero,
  // and once more after the last sleep.
  while (!ok()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The constructor starts the server, connects, starts the window manager and proves it with a
// probe window. A failure on the way returns early and leaves `display` empty, so a test must
// check ok() before it calls anything else: `c` may still be null. The object owns both processes
// and the connection.
struct XSession {
  pid_t server = -1, wm = -1;
  std::string display;
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;

  explicit XSession(int w = 1920, int h = 1080) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child needs the write end alone. That one survives the exec because pipe() sets no
    // close-on-exec flag, so its number can be passed as the -displayfd argument below.
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const std::string fd = std::to_string(fds[1]);
    const std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "x24";
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry.c_str(), "-nolisten", "tcp", "-noreset", nullptr};
    if (posix_spawnp(&server, "Xvfb", &fa, nullptr, const_cast<char**>(argv), environ) != 0) server = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    std::string num;
    // Xvfb picks a free display and writes its number and a newline: "99\n" becomes num "99" and
    // the address ":99". Our write end is closed by now, so a server that dies gives end of file
    // instead of a full wait. The 20 seconds count for each byte.
    pollfd p{fds[0], POLLIN, 0};
    char ch;
    while (server > 0 && ::poll(&p, 1, 20000) == 1 && ::read(fds[0], &ch, 1) == 1 && ch != '\n') num.push_back(ch);
    ::close(fds[0]);
    if (num.empty()) return;
    c = xcb_connect((":" + num).c_str(), nullptr);
    // xcb_connect hands back an object even when it fails, so the error has to be asked for. `c`
    // stays set and the destructor releases it.
    if (xcb_connection_has_error(c)) return;
    root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    wm = spawn_quiet({"openbox", "--sm-disable"}, ":" + num);
    if (wm < 0) return;
    // Ready once it manages a window: it names itself, and even redirects the root's children,
    // a moment before it takes new windows. A probe window is mapped again until it is managed.
    display = ":" + num;
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    bool ready = false;
    for (int i = 0; i < 30 && !ready; ++i) {
      // Mapping a window that is already mapped does nothing, so it is unmapped first to give the
      // window manager a new request. 30 rounds of 500 ms make about 15 seconds.
      xcb_unmap_window(c, probe);
      xcb_map_window(c, probe);
      xcb_flush(c);
      ready = wait_for([&] { return managed(probe); }, std::chrono::milliseconds(500));
    }
    xcb_destroy_window(c, probe);
    xcb_flush(c);
    // The probe must also have left the client list, or a test could find it among its own
    // windows. Clearing `display` is what turns ok() false.
    if (!ready || !wait_for([&] { return !managed(probe); })) {
      display.clear();
      return;
    }
  }
  // The window manager is ended before the server it depends on, and each child is waited for so
  // that no zombie stays behind.
  ~XSession() {
    if (c) xcb_disconnect(c);
    for (pid_t p : {wm, server})
      if (p > 0) {
        ::kill(p, SIGTERM);
        ::waitpid(p, nullptr, 0);
      }
  }
  bool ok() const { return !display.empty(); }

  // The 0 asks the server to create a name it does not know yet, so XCB_NONE comes back only when
  // the request itself fails. Each call is a round trip.
  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_NONE;
    std::free(r);
    return a;
  }
  // Reads at most 1024 values of 32 bits. A missing property, one of another type and a failed
  // request all give an empty vector.
  std::vector<uint32_t> cardinals(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 1024), nullptr);
    std::vector<uint32_t> out;
    if (r && r->format == 32) {
      auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
      // The length is in bytes: 12 bytes are 3 values.
      out.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
    return out;
  }
  // The change is only queued. window() flushes after the map; other callers need a flush, or a
  // later request that waits for a reply.
  void set_cardinals(xcb_window_t w, const char* prop, xcb_atom_t type, const std::vector<uint32_t>& v) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(prop), type, 32, uint32_t(v.size()), v.data());
  }

  // A top-level window with a size and place the window manager keeps (user-given position).
  xcb_window_t window(int16_t x, int16_t y, uint16_t w, uint16_t h, uint32_t pid, bool decorated = true,
                     const std::function<void(xcb_window_t)>& before_map = {}) {
    const xcb_window_t win = xcb_generate_id(c);
    const uint32_t values[] = {0x336699};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, root, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
    // WM_NORMAL_HINTS: USPosition | USSize.
    std::vector<uint32_t> hints(18, 0);
    hints[0] = 1 | 2;
    // A negative place keeps its bits: -5 is stored as 4294967291 and read back as -5 by a reader
    // that takes the field as signed.
    hints[1] = uint32_t(x), hints[2] = uint32_t(y), hints[3] = w, hints[4] = h;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        hints.data());
    if (pid) set_cardinals(win, "_NET_WM_PID", XCB_ATOM_CARDINAL, {pid});
    // The 2 says that the decorations field, the third value, counts; its 0 asks for no frame.
    if (!decorated) set_cardinals(win, "_MOTIF_WM_HINTS", atom("_MOTIF_WM_HINTS"), {2, 0, 0, 0, 0});
    // Properties set here are in place before the window manager first hears of the window.
    if (before_map) before_map(win);
    xcb_map_window(c, win);
    xcb_flush(c);
    return win;
  }

  // Sent to the root with the substructure masks, which is how a window manager receives requests
  // about a window it manages.
  void client_message(xcb_window_t w, const char* type, std::vector<uint32_t> data) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = atom(type);
    // The event has room for five values: further ones are dropped, missing ones stay zero.
    for (size_t i = 0; i < data.size() && i < 5; ++i) ev.data.data32[i] = data[i];
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
  }

  // The window manager's frame around a client: its parent below the root.
  struct Box {
    int32_t left, top, right, bottom;
  };
  // Climbs from the client until the parent is the root. A window without a frame is its own
  // answer, and a window that is gone gives a box of zeros.
  Box frame_of(xcb_window_t w) {
    xcb_window_t cur = w;
    for (;;) {
      auto* t = xcb_query_tree_reply(c, xcb_query_tree(c, cur), nullptr);
      if (!t) return {};
      const xcb_window_t parent = t->parent;
      std::free(t);
      if (parent == root || parent == XCB_NONE) break;
      cur = parent;
    }
    auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, cur), nullptr);
    if (!g) return {};
    // `cur` lies directly below the root, so x and y are screen positions. Right and bottom are
    // exclusive and count the border on both sides: x 100, width 300, border 1 give right 402.
    const Box b{g->x, g->y, g->x + g->width + 2 * g->border_width, g->y + g->height + 2 * g->border_width};
    std::free(g);
    return b;
  }
  xcb_window_t active() {
    auto v = cardinals(root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    return v.empty() ? XCB_NONE : v[0];
  }
  // Looks in the list the window manager publishes on the root, so a window that is mapped but not
  // yet taken over answers false.
  bool managed(xcb_window_t w) {
    auto v = cardinals(root, atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
    return std::find(v.begin(), v.end(), w) != v.end();
  }
};

}  // namespace q::test
