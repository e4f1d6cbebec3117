// The person's credential store (the Secret Service on Linux): small secrets by service and
// account. Nothing here ever falls back to storing a secret in the clear.
#pragma once

#include <optional>
#include <string>

namespace q::platform {

struct SecretResult {
  bool ok = false;
  std::string error;  // why it failed (never holds the secret)
};

struct SecretLookup {
  bool ok = false;                    // the store answered
  std::optional<std::string> secret;  // none when nothing is stored under the name
  std::string error;
};

SecretResult secret_store(const std::string& service, const std::string& account, const std::string& label,
                          const std::string& secret);
SecretLookup secret_lookup(const std::string& service, const std::string& account);
// Removing what is not there is a success.
SecretResult secret_clear(const std::string& service, const std::string& account);

}  // namespace q::platform
