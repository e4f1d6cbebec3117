// Starting this program's own executable as a separate, detached desktop app.
#pragma once

#include <string>

namespace q::platform {

struct SelfStart {
  enum Kind { Started, OwnPathUnknown, NotStarted } kind = Started;
  std::string system_text;  // OwnPathUnknown: the system's error text
};

// Starts the executable with no arguments, detached from the caller: its own session, standard
// streams on nothing, no handle of the caller inherited. Not waited for.
SelfStart start_self_detached();

}  // namespace q::platform
