// Links of the app's own URL scheme: meet links and invite links, and the start-up link kept
// for the pages to collect once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/dispatcher.h"

namespace q::links {

// The meet code of a meet link ("quorins://meet", any "/", "?c=", 16 to 40 of A-Z a-z 0-9 - _
// up to the first "&"), or nothing for any other text.
std::optional<std::string> parse_meet_code(std::string_view link);

// The invite link rebuilt as "quorins://" + kind + "/" + token (kind friend, add, ok, family or
// in; token 6 to 480 of A-Z a-z 0-9 - _ . ~), or nothing for any other text.
std::optional<std::string> parse_invite_link(std::string_view link);

// Fills both slots from the link the process was started with (each empty when the link is not
// of its kind). Called once by the process entry, before the shell starts.
void keep_start_link(std::string_view link);

// Take a slot: its value, leaving it empty.
std::optional<std::string> take_pending_meet_code();
std::optional<std::string> take_pending_invite_link();

// `meet_pending` and `link_pending` (mode S, no arguments): the slot's text or null.
void register_link_commands(shell::Dispatcher& dispatcher);

// Makes this executable the person's handler of quorins: links. Every failure is ignored.
void register_url_scheme();

}  // namespace q::links
