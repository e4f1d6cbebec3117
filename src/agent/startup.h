// The first steps of a process that may become the desktop app: hand a link to a running app,
// then keep to one app per login.
#pragma once

#include <string_view>

namespace q::agent {

// A first argument of at least 8 bytes that begins with "quorins:" (exact case).
bool is_link_argument(std::string_view arg);

// Offers a start-up link to a running app ("meet"). True when an app answered, whatever it
// answered: the process then ends with 0. Otherwise the link is kept for the pages to collect
// (meet_pending, link_pending) and start-up goes on.
bool offer_start_link(std::string_view link);

// Takes the single-instance lock (kept until the process ends) and says "here" to a running
// app. True when the lock was already held or an app answered {"ok": true}: the process then
// ends with 0, and the running app has told its main window "opened-again".
bool another_instance_running();

}  // namespace q::agent
