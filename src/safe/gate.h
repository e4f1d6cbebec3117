// The presence gate: before the safe opens or a job goes out, the person proves it is really
// them. A credential per name lives in the person's credential store; a confirmed request turns
// it into the same 32-byte key every time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace q::shell {
class AppApi;
}

namespace q::safe {

inline constexpr const char* kGateGoneText = "This computer's lock for the safe is gone.";
inline constexpr const char* kNotNowText = "Not now.";

// Fixed for every build: changing either makes every key made so far unreadable.
inline constexpr std::string_view kGateChallengePrefix = "quorins-presence-check-v1";  // 25 bytes
inline constexpr std::string_view kGateKeyLabel = "quorins-gate-key-1";                // 18 bytes
// Where the credentials live in the credential store (service; the account is the name below).
inline constexpr const char* kGateService = "Quorins";

// "Quorins safe" for "main", else "Quorins safe " followed by the name ("Quorins safe jobs").
std::string gate_credential_name(std::string_view name);

// Whether the gate can ask here: a desktop for the dialog and a credential store that answers.
// Blocks on the store; call it off the event loop.
bool hello_available();

struct GateResult {
  std::optional<std::array<uint8_t, 32>> key;  // set on success
  std::string error;                           // the failure text otherwise
};

// Opens the credential of `name` (or, with `create`, makes a new one that replaces an old one),
// asks the person to confirm, and derives the key. Blocks until the person answers; never call
// it on the event-loop thread, which shows the dialog.
GateResult hello_unlock(shell::AppApi& app, const std::string& name, bool create);

}  // namespace q::safe
