// What key sealing asks of the presence gate: whether it can be used here, and the 32-byte key
// it gives for a name once the person proved they are there. The real gate is the default;
// another one can stand in (a test's, or a platform's own).
#pragma once

#include <functional>
#include <string>

namespace q::shell {
class AppApi;
}

namespace q::safe {

struct GateKey {
  std::string key;    // 32 bytes on success
  std::string error;  // "Not now." when the person cancelled; other texts pass through
  bool ok() const { return error.empty(); }
};

struct Gate {
  std::function<bool()> available;
  std::function<GateKey(shell::AppApi& app, const std::string& name, bool create)> unlock;
};

// Replaces the gate the safe uses (both members set), or with an empty gate goes back to the
// real one.
void use_gate(Gate gate);

bool gate_available();
GateKey gate_unlock(shell::AppApi& app, const std::string& name, bool create);

}  // namespace q::safe
