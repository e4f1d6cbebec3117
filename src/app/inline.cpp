// Page commands the app carries itself.
#include "app/app.h"

#include <cstdlib>

#include "platform/autostart.h"
#include "platform/platform.h"

namespace q::app {

const std::array<std::string_view, 5> kLiveTvPages = {
    "https://pluto.tv/live-tv",
    "https://tubitv.com/live",
    "https://therokuchannel.roku.com/live-tv",
    "https://watch.plex.tv/live-tv",
    "https://www.samsungtvplus.com/",
};

std::optional<std::string> page_address(std::string_view page) {
  for (auto live : kLiveTvPages)
    if (page == live) return std::string(page);
  // Bytes are counted here: a character outside ASCII fails the character test anyway.
  if (page.empty() || page.size() > 40) return std::nullopt;
  for (unsigned char c : page) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return std::nullopt;
  }
  return "https://" + std::string(kSiteHost) + "/" + std::string(page);
}

std::string site_base() {
  const char* over = std::getenv("QUORINS_SITE_BASE");
  if (over && *over) return over;
  return "https://" + std::string(kSiteHost);
}

std::string relay_url() {
  const char* over = std::getenv("QUORINS_RELAY_URL");
  if (over && *over) return over;
  return "wss://relay." + std::string(kSiteHost);
}

// The play features' outside services; empty means the page's own defaults. The tests point
// them at local fakes (a comma-separated list for the radio directory's mirrors).
std::string radio_mirrors() {
  const char* over = std::getenv("QUORINS_RADIO_MIRRORS");
  return over ? over : "";
}

std::string alerts_base() {
  const char* over = std::getenv("QUORINS_ALERTS_BASE");
  return over ? over : "";
}

std::string video_base() {
  const char* over = std::getenv("QUORINS_VIDEO_BASE");
  return over ? over : "";
}

std::string model_base() {
  const char* over = std::getenv("QUORINS_MODEL_BASE");
  if (over && *over) return over;
  return "https://huggingface.co";
}

void register_inline_commands(shell::Dispatcher& d) {
  d.add("open_page", shell::Mode::S, [](shell::Call& c) -> shell::Reply {
    const auto address = page_address(c.text("page"));
    if (!address) return shell::fail("not a " + std::string(kSiteHost) + " page");
    if (auto err = platform::open_in_browser(*address)) return shell::fail(*err);
    return nullptr;
  });
  // Adds (true), removes (false) or only looks at (absent) the entry that starts the app at
  // login; answers whether the app will start then.
  d.add("start_with_windows", shell::Mode::A, [](shell::Call& c) -> shell::Reply {
    return platform::start_with_session(c.opt_flag("on"));
  });
}

}  // namespace q::app
