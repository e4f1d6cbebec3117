// The credential is 32 random bytes in the credential store; the person's confirmation is the
// login password checked by the system. The key is SHA-256 over a fixed label and the HMAC of
// a fixed challenge under the credential, so it is the same at every opening.
#include "safe/gate.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <string.h>

#include <future>
#include <memory>
#include <vector>

#include "common/text.h"
#include "platform/presence.h"
#include "platform/secrets.h"
#include "platform/texts.h"
#include "shell/app.h"

namespace q::safe {

namespace {

// Overwrites its text when it goes out of scope, which covers every early return in hello_unlock.
// explicit_bzero is used because a plain memset before destruction may be optimized away.
struct Wiped {
  std::string s;
  ~Wiped() { ::explicit_bzero(s.data(), s.size()); }
};

// Accepts exactly 64 hex digits of either case and gives 32 bytes, so "0f" yields 15. Any other
// length or character gives nothing.
std::optional<std::vector<uint8_t>> from_hex(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  std::vector<uint8_t> out;
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = val(hex[i]), lo = val(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

std::string why_text(const std::string& name) {
  const std::string how = std::string("Type ") + platform::kTexts.presence_check;
  if (name == "jobs") return how + " so AI apps may take jobs from Quorins.";
  return how + " to open the safe.";
}

// Blocks the calling thread until the dialog is settled. The dialog is shown and answered on the
// event-loop thread, so calling this from there would wait forever.
platform::PresenceResult confirm(shell::AppApi& app, const std::string& name) {
  auto promise = std::make_shared<std::promise<platform::PresenceResult>>();
  auto answer = promise->get_future();
  // The answer arrives after this task has returned, so the callback shares ownership of the
  // promise. It may be set only once, which fits ask_presence calling back once.
  app.run_on_main([promise, why = why_text(name)] {
    platform::ask_presence(why, [promise](platform::PresenceResult r) { promise->set_value(std::move(r)); });
  });
  return answer.get();
}

// Uses no random input, so the same credential and name give the same key each time. The name is
// part of the challenge, so one credential would give different keys for "main" and "jobs".
// Changing the prefix, the label or the order of joining changes every key.
std::array<uint8_t, 32> derive(const std::vector<uint8_t>& secret, const std::string& name) {
  const std::string challenge = std::string(kGateChallengePrefix) + name;
  unsigned char sig[EVP_MAX_MD_SIZE];
  unsigned int sig_len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size(), sig, &sig_len);
  std::string input(kGateKeyLabel);
  // Only the bytes HMAC reported are added: 32 for SHA-256, though the buffer has room for the
  // largest digest.
  input.append(reinterpret_cast<const char*>(sig), sig_len);
  std::array<uint8_t, 32> key{};
  unsigned int key_len = 0;
  EVP_Digest(input.data(), input.size(), key.data(), &key_len, EVP_sha256(), nullptr);
  ::explicit_bzero(sig, sizeof sig);
  ::explicit_bzero(input.data(), input.size());
  return key;
}

}  // namespace

// "main" has no suffix, while "jobs" gives "Quorins safe jobs". A credential is found again only
// under the name it was stored with, so these texts must stay stable.
std::string gate_credential_name(std::string_view name) {
  if (name == "main") return "Quorins safe";
  return "Quorins safe " + std::string(name);
}

// The lookup is a probe: it counts as available when the store answers, even if nothing is stored
// under that name.
bool hello_available() {
  if (!platform::presence_available()) return false;
  return platform::secret_lookup(kGateService, gate_credential_name("jobs")).ok;
}

// With `create` false, the stored credential is read and checked before the person is asked, so a
// missing one fails without a dialog. With `create` true, a new one is made only after the
// confirmation, so cancelling stores nothing. Waits in confirm, so it must run off the event-loop
// thread.
GateResult hello_unlock(shell::AppApi& app, const std::string& name, bool create) {
  const std::string credential = gate_credential_name(name);
  Wiped hex;
  if (!create) {
    auto found = platform::secret_lookup(kGateService, credential);
    if (!found.ok) return {std::nullopt, found.error};
    // The store answered but holds no such entry, which gets a different text from a store that
    // failed.
    if (!found.secret) return {std::nullopt, kGateGoneText};
    hex.s = std::move(*found.secret);
    if (!from_hex(hex.s)) return {std::nullopt, platform::kTexts.presence_failed};
  }

  const auto confirmed = confirm(app, name);
  if (confirmed.answer == platform::PresenceAnswer::Cancelled) return {std::nullopt, kNotNowText};
  // Reached when the system could not check; the person sees the general text, not the detail in
  // `confirmed.error`.
  if (confirmed.answer != platform::PresenceAnswer::Confirmed) return {std::nullopt, platform::kTexts.presence_failed};

  if (create) {
    unsigned char fresh[32];
    if (RAND_bytes(fresh, sizeof fresh) != 1) return {std::nullopt, "The system's random source did not answer."};
    hex.s = hex_string(std::string_view(reinterpret_cast<const char*>(fresh), sizeof fresh));
    ::explicit_bzero(fresh, sizeof fresh);
    // Storing comes before deriving: a key whose credential was not kept could not be derived
    // again at the next opening.
    auto stored = platform::secret_store(kGateService, credential, credential, hex.s);
    if (!stored.ok) return {std::nullopt, stored.error};
  }
  // Both ways meet here, so a fresh credential goes through the same hex decoding as one read back
  // later and yields the same key.
  auto secret = from_hex(hex.s);
  if (!secret) return {std::nullopt, platform::kTexts.presence_failed};
  GateResult out{derive(*secret, name), {}};
  ::explicit_bzero(secret->data(), secret->size());
  return out;
}

}  // namespace q::safe
