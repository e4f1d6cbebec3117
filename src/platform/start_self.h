// Starting this program's own executable as a separate, detached desktop app.
#pragma once

#include <string>
#include <vector>

namespace q::platform {

struct SelfStart {
  enum Kind { Started, OwnPathUnknown, NotStarted } kind = Started;
  std::string system_text;  // OwnPathUnknown: the system's error text
};

// Starts the executable with no arguments, detached from the caller: its own session, standard
// streams on nothing, no handle of the caller inherited. Not waited for.
SelfStart start_self_detached();

// Starts `program` with `args` the same way (own session, standard streams on nothing, nothing
// of the caller inherited), with the caller's environment less every variable named in `drop`
// (any case) and with `set` ("NAME=value") added. Not waited for. The system's error text
// when it could not be started.
struct DetachedStart {
  bool started = false;
  std::string system_text;
};
DetachedStart start_detached(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& drop, const std::vector<std::string>& set);

}  // namespace q::platform
