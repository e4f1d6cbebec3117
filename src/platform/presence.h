// Making sure the person at the computer is really the person: a dialog of the app's own that
// asks for the login password and checks it with the system.
#pragma once

#include <functional>
#include <string>

namespace q::platform {

enum class PresenceAnswer {
  Confirmed,  // the right password
  Cancelled,  // the person closed the dialog, or gave a wrong password too often
  Broken,     // the system could not check at all (see `error`)
};

struct PresenceResult {
  PresenceAnswer answer = PresenceAnswer::Cancelled;
  std::string error;
};

// Whether there is a desktop to ask on.
bool presence_available();

// Event-loop thread only. Shows the dialog with `why` under its heading and calls `done` once,
// on the event-loop thread, when it is settled. The check itself runs off the event loop.
void ask_presence(const std::string& why, std::function<void(PresenceResult)> done);

// The title of the dialog's window.
inline constexpr const char* kPresenceTitle = "Making sure it's you";

}  // namespace q::platform
