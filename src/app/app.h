// The desktop app put together: every feature's managed states and commands, the start-up hook
// (placement, click-through, media grant, tray), the few page commands the app carries itself,
// and what happens at exit. Nothing here talks to GTK; the shell and the platform layer do.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/tray.h"
#include "shell/app.h"
#include "shell/dispatcher.h"

namespace q::shell {
class App;
}
namespace q::covers {
class HitState;
}

namespace q::app {

// The vendor's site, for `open_page` with a page name.
inline constexpr std::string_view kSiteHost = "quorins.app";
// The live-TV pages `open_page` opens as they are; the live-TV card offers the same ones.
extern const std::array<std::string_view, 5> kLiveTvPages;

// The site's base address the pages use (update document, account API): QUORINS_SITE_BASE when
// set (the tests' fake site), else https:// and the site host.
std::string site_base();
// The model hub the pages fetch on-device models from; QUORINS_MODEL_BASE overrides it.
std::string model_base();

// The relay's WebSocket address (friends and own devices): QUORINS_RELAY_URL when set, for tests.
std::string relay_url();

// The radio directory's mirrors (comma-separated), the weather alerts and the video service the
// pages use: QUORINS_RADIO_MIRRORS, QUORINS_ALERTS_BASE and QUORINS_VIDEO_BASE when set (the
// tests' fakes), else empty and the pages keep their own.
std::string radio_mirrors();
std::string alerts_base();
std::string video_base();

// What `open_page` opens for `page`: a live-TV address unchanged, or the site's address of a page
// name (1 to 40 of A-Z a-z 0-9 - .); nothing for anything else.
std::optional<std::string> page_address(std::string_view page);

// `open_page` (mode S) and `start_with_windows` (mode A). `quit` is the shell's own,
// `meet_pending` comes with the links.
void register_inline_commands(shell::Dispatcher& dispatcher);

// The app's picture, used for the tray.
platform::IconImage default_window_icon();

// The start-up hook: runs once on the event loop when window "main" exists. A failure ends the
// app with exit code 101. The cursor watch reads `hits`.
shell::Status setup_app(shell::AppApi& app, covers::HitState& hits);

// Everything the desktop app adds to the shell before its event loop runs, in start-up order.
// A failure prints "Quorins failed to start" with the reason and ends the process with 101.
void assemble_app(shell::App& app);

}  // namespace q::app
