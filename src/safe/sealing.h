// Sealing the safe key into key.json and opening it again.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <nlohmann/json.hpp>

namespace q::shell {
class AppApi;
}

namespace q::safe {

inline constexpr const char* kDidNotOpenText = "That didn't open the safe.";
// Sealing and opening need the keyring; there is never a fallback that keeps a key in the clear.
inline constexpr const char* kNoKeyringText = "I can't reach your keyring. Unlock it and try again.";

struct KeyBytes {
  std::string bytes;
  std::string error;
  bool ok() const { return error.empty(); }
};

struct KeyFile {
  nlohmann::json file;
  std::string error;
  bool ok() const { return error.empty(); }
};

// Nothing, or "Not from this window." for any label but "main", "p2" and "p3".
std::optional<std::string> safe_window_check(std::string_view label);

// The key-file object for `key`: kind "hello" when the presence gate is available, else "plain".
// Blocks while the gate asks the person (`app` shows its dialog); never on the event loop.
KeyFile seal_key(shell::AppApi& app, std::string_view owner, std::string_view key);

// The key bytes held by a key-file object, or "bad key file", the gate's text, kDidNotOpenText
// or kNoKeyringText.
KeyBytes unseal_key(shell::AppApi& app, const nlohmann::json& file, std::string_view owner);

// This account's protection of small secrets: AES-256-GCM under a key derived from the owner's
// master secret in the keyring, with fixed extra data. The blob is nonce, ciphertext and tag.
// Protecting makes the master secret on first use; unprotecting never does.
KeyBytes dpapi_protect(std::string_view owner, std::string_view bytes, bool protect);

// Where the owner's master secret lives: service "Quorins", this account name.
std::string keyring_account(std::string_view owner);

// AES-256-GCM; the sealed form is ciphertext followed by the 16-byte tag.
std::string aes_gcm_seal(std::string_view key, std::string_view nonce, std::string_view plain, std::string_view aad);
std::optional<std::string> aes_gcm_open(std::string_view key, std::string_view nonce, std::string_view sealed,
                                        std::string_view aad);

}  // namespace q::safe
