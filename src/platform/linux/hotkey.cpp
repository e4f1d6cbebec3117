// Shortcuts grabbed on the X root window over a connection of our own. Xlib only opens the
// connection and turns on detectable auto-repeat (a per-client setting); everything after
// that goes through XCB, whose checked requests hand errors back to the caller instead of
// the process-wide Xlib error handler that GDK owns.
#include "platform/hotkey.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace q::platform {

namespace {

// A parsed shortcut: modifier bits and one keysym, before the keysym is turned into a keycode for
// the current keyboard.
struct Combo {
  uint16_t mods = 0;
  xcb_keysym_t keysym = 0;
};

bool same_word(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return i == a.size() && !b[i];
}

// Splits at each plus sign; every part but the last must be a modifier and the last is the key.
// "ctrl+shift+k" gives mods 4 | 1 = 5 and the keysym of k. An unknown modifier makes it return
// false, with `out` possibly half filled, so callers must drop it then.
bool parse_combo(const std::string& text, Combo& out) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t plus = text.find('+', start);
    parts.push_back(text.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  // A trailing plus, as in "ctrl+", leaves an empty last part and is refused here.
  if (parts.empty() || parts.back().empty()) return false;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto& m = parts[i];
    if (same_word(m, "ctrl") || same_word(m, "control")) out.mods |= XCB_MOD_MASK_CONTROL;
    else if (same_word(m, "shift")) out.mods |= XCB_MOD_MASK_SHIFT;
    else if (same_word(m, "alt")) out.mods |= XCB_MOD_MASK_1;
    else if (same_word(m, "super")) out.mods |= XCB_MOD_MASK_4;
    else return false;
  }
  std::string key = parts.back();
  // Keysym names are case-sensitive. "F5" is found as written, while "Space" is found only on the
  // second try, as "space".
  KeySym sym = XStringToKeysym(key.c_str());
  if (sym == NoSymbol) {
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    sym = XStringToKeysym(key.c_str());
  }
  if (sym == NoSymbol) return false;
  out.keysym = static_cast<xcb_keysym_t>(sym);
  return true;
}

std::string error_text(const xcb_generic_error_t* e) {
  if (e->error_code == XCB_ACCESS) return "another program holds the shortcut";
  return "the X server refused the shortcut (error " + std::to_string(e->error_code) + ")";
}

}  // namespace

// State shared by the caller's threads and the watcher thread. `mu` guards `grabs`, including each
// `down` flag. The handler, the connection and the pipe are set before the thread starts and stay
// unchanged until it has been joined.
struct GlobalShortcuts::Impl {
  Handler handler;
  Display* dpy = nullptr;
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = 0;
  std::string open_error;
  // A pipe that wakes the watcher: run() polls the read end [0] and poke() writes to [1].
  int wake[2] = {-1, -1};
  std::thread thread;
  std::atomic<bool> stop{false};

  struct Grab {
    xcb_keycode_t key = 0;
    uint16_t mods = 0;
    std::vector<uint16_t> variants;  // mods with each lock-key combination
    // True between a reported press and its release, so the handler gets them in pairs.
    bool down = false;
  };
  mutable std::mutex mu;
  std::map<std::string, Grab> grabs;

  // The write end does not block. If the pipe is full the byte is dropped, but the unread bytes
  // already there wake the watcher just as well.
  void poke() {
    const char b = 1;
    [[maybe_unused]] auto n = ::write(wake[1], &b, 1);
  }

  // Searches the server's keyboard table and returns the first keycode that carries the keysym in
  // any column, so "K" is found in the shifted column of the k key. Returns 0 for no match or no
  // reply, which cannot clash with a real key because X keycodes start at 8.
  xcb_keycode_t keycode_for(xcb_keysym_t sym) {
    const xcb_setup_t* setup = xcb_get_setup(conn);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* rep = xcb_get_keyboard_mapping_reply(
        conn, xcb_get_keyboard_mapping(conn, setup->min_keycode, static_cast<uint8_t>(count)), nullptr);
    if (!rep) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(rep);
    const int per = rep->keysyms_per_keycode;
    xcb_keycode_t found = 0;
    // The table is flat, with `per` entries for each keycode. With min_keycode 8, a match in row k
    // = 30 means keycode 38.
    for (int k = 0; k < count && !found; ++k)
      for (int j = 0; j < per; ++j)
        if (syms[k * per + j] == sym) {
          found = static_cast<xcb_keycode_t>(setup->min_keycode + k);
          break;
        }
    free(rep);
    return found;
  }

  // The modifier bit NumLock sits on (usually Mod2); 0 when it has none.
  uint16_t numlock_mask() {
    const xcb_keycode_t num = keycode_for(XK_Num_Lock);
    if (!num) return 0;
    auto* rep = xcb_get_modifier_mapping_reply(conn, xcb_get_modifier_mapping(conn), nullptr);
    if (!rep) return 0;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(rep);
    const int per = rep->keycodes_per_modifier;
    uint16_t mask = 0;
    // The eight rows stand for Shift, Lock, Control and Mod1 to Mod5, in the order of their mask
    // bits. NumLock in row 4 gives 1 << 4 = 16, which is Mod2.
    for (int m = 0; m < 8 && !mask; ++m)
      for (int j = 0; j < per; ++j)
        if (codes[m * per + j] == num) {
          mask = static_cast<uint16_t>(1u << m);
          break;
        }
    free(rep);
    return mask;
  }

  // Sends all requests before waiting for any answer. Errors are freed and otherwise ignored,
  // since add() also calls this for variants whose grab was refused.
  void ungrab(const Grab& g) {
    std::vector<xcb_void_cookie_t> cookies;
    for (auto v : g.variants) cookies.push_back(xcb_ungrab_key_checked(conn, g.key, root, v));
    for (auto c : cookies) free(xcb_request_check(conn, c));
  }

  // The watcher thread's loop: wait, drain the pipe, collect matching key events under the lock,
  // then call the handler without it.
  void run() {
    std::vector<std::pair<std::string, bool>> fired;
    while (!stop) {
      // There is no timeout, so a change of `stop` or an event already sitting in XCB's queue goes
      // unnoticed until poke() writes to the pipe.
      pollfd fds[2] = {{xcb_get_file_descriptor(conn), POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) {
        char buf[64];
        // Reads until the pipe is empty, so several pokes become one pass. This ends only because
        // the read end is non-blocking.
        while (::read(wake[0], buf, sizeof buf) > 0) {
        }
      }
      if (stop) break;
      // A broken connection ends the thread; otherwise poll would keep returning at once and the
      // loop would spin.
      if (xcb_connection_has_error(conn)) break;
      while (xcb_generic_event_t* ev = xcb_poll_for_event(conn)) {
        // The top bit only marks events sent by another client, so it is masked off before the
        // type is compared.
        const uint8_t type = ev->response_type & 0x7f;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
          const auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
          const bool press = type == XCB_KEY_PRESS;
          std::lock_guard lk(mu);
          for (auto& [name, g] : grabs) {
            if (g.key != k->detail) continue;
            // The state also carries lock keys, so only the wanted bits are compared: for ctrl+k
            // with NumLock on, 20 & 4 == 4 matches. The release branch ignores modifiers, because
            // Ctrl may be lifted before the key.
            if (press && !g.down && (k->state & g.mods) == g.mods) {
              g.down = true;
              fired.emplace_back(name, true);
            } else if (!press && g.down) {
              g.down = false;
              fired.emplace_back(name, false);
            }
          }
        }
        free(ev);
      }
      // Called with `mu` released, so a handler may call add() or remove() without deadlock.
      // `fired` holds copies of the names, which stay valid if a grab is erased meanwhile.
      for (auto& [name, down] : fired) handler(name, down);
      fired.clear();
    }
  }
};

// On failure `dpy` stays or becomes null and `open_error` says why; add() then returns that text
// and the destructor has nothing to undo.
GlobalShortcuts::GlobalShortcuts(Handler handler) : impl_(std::make_unique<Impl>()) {
  auto& m = *impl_;
  m.handler = std::move(handler);
  m.dpy = XOpenDisplay(nullptr);
  if (!m.dpy) {
    m.open_error = "no X display to register shortcuts on";
    return;
  }
  // Holding a key then gives one press and one release instead of a release/press pair per repeat.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(m.dpy, True, &supported);
  // This connection belongs to `dpy`: XCloseDisplay ends it, and it must not be disconnected
  // separately.
  m.conn = XGetXCBConnection(m.dpy);
  XSetEventQueueOwner(m.dpy, XCBOwnsEventQueue);
  m.root = static_cast<xcb_window_t>(DefaultRootWindow(m.dpy));
  if (::pipe2(m.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    m.open_error = "the shortcut watcher could not start";
    XCloseDisplay(m.dpy);
    m.dpy = nullptr;
    m.conn = nullptr;
    return;
  }
  ::fcntl(xcb_get_file_descriptor(m.conn), F_SETFD, FD_CLOEXEC);
  // Started last, because run() uses the connection and the pipe straight away.
  m.thread = std::thread([&m] { m.run(); });
}

GlobalShortcuts::~GlobalShortcuts() {
  auto& m = *impl_;
  if (!m.dpy) return;
  // `stop` is set before the poke, so the woken thread sees it. The join comes before the grabs,
  // connection and pipe are torn down, as run() uses them all.
  m.stop = true;
  m.poke();
  if (m.thread.joinable()) m.thread.join();
  {
    std::lock_guard lk(m.mu);
    for (auto& [name, g] : m.grabs) m.ungrab(g);
    m.grabs.clear();
  }
  XCloseDisplay(m.dpy);
  ::close(m.wake[0]);
  ::close(m.wake[1]);
}

GlobalShortcuts::Result GlobalShortcuts::add(const std::string& shortcut) {
  auto& m = *impl_;
  if (!m.dpy) return {false, false, m.open_error};
  Combo combo;
  if (!parse_combo(shortcut, combo)) return {false, false, "unknown shortcut " + shortcut};
  std::lock_guard lk(m.mu);
  // Adding the same text twice succeeds without a second grab.
  if (m.grabs.count(shortcut)) return {};
  if (xcb_connection_has_error(m.conn)) return {false, false, "the connection to the X server is gone"};

  Impl::Grab g;
  g.key = m.keycode_for(combo.keysym);
  if (!g.key) return {false, false, "the keyboard has no key for " + shortcut};
  g.mods = combo.mods;
  // The grab must also hold while CapsLock or NumLock is on.
  const uint16_t num = m.numlock_mask();
  // X matches a grab's modifiers exactly, so each lock state needs its own. With NumLock on Mod2,
  // ctrl+k gives 4, 6, 20 and 22; with no NumLock bit the list repeats itself and only 4 and 6 are
  // kept.
  for (uint16_t lock : {uint16_t(0), uint16_t(XCB_MOD_MASK_LOCK), num, uint16_t(XCB_MOD_MASK_LOCK | num)}) {
    const uint16_t v = static_cast<uint16_t>(combo.mods | lock);
    bool seen = false;
    for (auto x : g.variants) seen |= x == v;
    if (!seen) g.variants.push_back(v);
  }
  std::vector<xcb_void_cookie_t> cookies;
  for (auto v : g.variants)
    cookies.push_back(xcb_grab_key_checked(m.conn, 0, m.root, v, g.key, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  Result res;
  for (auto c : cookies) {
    if (xcb_generic_error_t* e = xcb_request_check(m.conn, c)) {
      // The first error is the one reported, but the loop goes on so that each request is checked
      // and each error freed.
      if (res.ok) res = {false, e->error_code == XCB_ACCESS, error_text(e)};
      free(e);
    }
  }
  // xcb_request_check also returns null when the connection breaks, which would otherwise pass for
  // success.
  if (res.ok && xcb_connection_has_error(m.conn)) res = {false, false, "the connection to the X server is gone"};
  if (!res.ok) {
    m.ungrab(g);  // only our own grabs are undone; another client's stay
  } else {
    m.grabs.emplace(shortcut, g);
  }
  m.poke();  // events read while waiting for the replies are waiting in the queue
  return res;
}

GlobalShortcuts::Result GlobalShortcuts::remove(const std::string& shortcut) {
  auto& m = *impl_;
  std::lock_guard lk(m.mu);
  auto it = m.grabs.find(shortcut);
  // An unknown shortcut counts as removed. This return also covers a failed constructor, where
  // `conn` is null but `grabs` is empty.
  if (it == m.grabs.end()) return {};
  std::vector<xcb_void_cookie_t> cookies;
  for (auto v : it->second.variants) cookies.push_back(xcb_ungrab_key_checked(m.conn, it->second.key, m.root, v));
  Result res;
  for (auto c : cookies) {
    if (xcb_generic_error_t* e = xcb_request_check(m.conn, c)) {
      if (res.ok) res = {false, false, "the X server did not release the shortcut (error " +
                                           std::to_string(e->error_code) + ")"};
      free(e);
    }
  }
  // After a refused release the entry stays, so has() still reports it and remove() can be tried
  // again.
  if (res.ok) m.grabs.erase(it);
  m.poke();
  return res;
}

bool GlobalShortcuts::has(const std::string& shortcut) const {
  std::lock_guard lk(impl_->mu);
  return impl_->grabs.count(shortcut) > 0;
}

}  // namespace q::platform
