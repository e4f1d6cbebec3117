// Through xcb, whose errors come back as values: a window that closes between the two reads
// never ends the process, as Xlib's default error handler would.
#include "platform/active_window.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "common/text.h"

namespace q::platform {

namespace {

// Titles longer than this are of no use to anyone looking for an app's name.
constexpr uint32_t kMaxTitleBytes = 4096;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
      &std::free);
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The property's bytes, or nothing when it is missing or of another format.
std::optional<std::string> property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                                    uint8_t format) {
  if (prop == XCB_ATOM_NONE) return std::nullopt;
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, kMaxTitleBytes / 4), nullptr), &std::free);
  if (!r || r->type == XCB_ATOM_NONE || r->format != format) return std::nullopt;
  const int len = xcb_get_property_value_length(r.get());
  if (len < 0) return std::nullopt;
  return std::string(static_cast<const char*>(xcb_get_property_value(r.get())), static_cast<size_t>(len));
}

// Latin-1 (the classic WM_NAME) to UTF-8.
std::string latin1_to_utf8(std::string_view s) {
  std::string out;
  for (unsigned char ch : s) utf8_append(out, ch);
  return out;
}

}  // namespace

std::string active_window_title() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return {};
  xcb_connection_t* c = xcb_connect(display, nullptr);
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> guard(c, &xcb_disconnect);
  if (!c || xcb_connection_has_error(c)) return {};
  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_screen_iterator_t screen = xcb_setup_roots_iterator(setup);
  if (!screen.rem) return {};
  const xcb_window_t root = screen.data->root;

  const auto active = property(c, root, atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32);
  if (!active || active->size() < 4) return {};
  xcb_window_t win = 0;
  std::memcpy(&win, active->data(), sizeof win);
  if (win == XCB_WINDOW_NONE) return {};

  if (auto name = property(c, win, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8))
    return utf8_valid(*name);
  if (auto name = property(c, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8)) return latin1_to_utf8(*name);
  // Some programs put UTF-8 in WM_NAME.
  if (auto name = property(c, win, XCB_ATOM_WM_NAME, atom(c, "UTF8_STRING"), 8)) return utf8_valid(*name);
  return {};
}

}  // namespace q::platform
