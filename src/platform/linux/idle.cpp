// The X server's screen-saver extension keeps the idle counter the screen locker uses.
#include "platform/idle.h"

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace q::platform {

// Opens a connection for this one call and returns whole seconds, rounded down: 59999 ms gives 59.
// No display, no such screen or no reply from the extension gives nullopt.
std::optional<uint64_t> idle_seconds() {
  if (!std::getenv("DISPLAY")) return std::nullopt;
  int screen_no = 0;
  xcb_connection_t* conn = xcb_connect(nullptr, &screen_no);
  if (!conn || xcb_connection_has_error(conn)) {
    // XCB returns a connection object even when connecting failed, and it must still be released.
    if (conn) xcb_disconnect(conn);
    return std::nullopt;
  }
  std::optional<uint64_t> out;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
  if (it.rem) {
    auto cookie = xcb_screensaver_query_info(conn, it.data->root);
    if (auto* reply = xcb_screensaver_query_info_reply(conn, cookie, nullptr)) {
      out = reply->ms_since_user_input / 1000;
      std::free(reply);
    }
  }
  xcb_disconnect(conn);
  return out;
}

}  // namespace q::platform
