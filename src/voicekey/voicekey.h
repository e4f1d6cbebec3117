// Voice, native side: the person's own speech-service keys in the credential store, the speech
// calls made with them, the strict proxy to local speech-to-text servers, and the push-to-talk
// shortcut.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/hotkey.h"
#include "shell/app.h"
#include "shell/dispatcher.h"
#include "common/http_client.h"

namespace q::voicekey {

using shell::json;
using shell::Reply;

// ---- keys ----

struct VoiceKeyEntry {
  std::string service;  // "Quorins"
  std::string account;  // "voice-key-" + window label
};
VoiceKeyEntry voice_key_entry(const std::string& label);

struct VoiceKey {
  std::string provider;  // "deepgram", "elevenlabs" or "openai"
  std::string key;
};

// The label's stored key; none when there is none or the entry cannot be read or understood.
std::optional<VoiceKey> read_voice_key(const std::string& label);
// Stores the secret text as the label's entry, or deletes the entry when none is given (an
// entry that is not there counts as deleted). Answers the store's error text on failure.
std::optional<std::string> save_voice_key(const std::string& label, const std::optional<std::string>& secret);
// {"last4", "provider"} of the label's stored key, or null.
json voice_key_info(const std::string& label);

// The key trimmed of white space at both ends.
std::string trim_key(const std::string& key);
// Whether a trimmed key may be stored for the provider: a known provider, 16 to 400 bytes, no
// white space and no control characters (it travels in a request header).
bool voice_key_acceptable(const std::string& provider, const std::string& trimmed_key);
// Whether a key can travel in a request header: valid text without white space or control
// characters. Stored keys are checked again before each use.
bool key_header_safe(const std::string& key);
// Asks the provider whether it takes the key; none when it does, else the error code.
std::optional<std::string> check_voice_key(const std::string& provider, const std::string& key);

// ---- provider calls ----

// The provider's API address (no trailing slash). Tests and special set-ups may point a
// provider elsewhere with QUORINS_DEEPGRAM_BASE, QUORINS_ELEVENLABS_BASE or QUORINS_OPENAI_BASE.
std::string provider_base_url(const std::string& provider);
// "Name: value" of the provider's authentication header.
std::string provider_auth_header(const std::string& provider, const std::string& key);
// The short code of a failed exchange: "offline", "key-refused", "limit" or "provider-{status}"
// (an answer that broke off after a good status gives the reader's text); empty on success.
std::string voice_error_code(const HttpResponse& res);

inline constexpr const char* kMultipartBoundary = "jzuwhoydffecmgslfcpw";
// Text fields in order, then the recording as the file "talk.wav".
std::string voice_multipart_body(const std::vector<std::pair<std::string, std::string>>& fields,
                                 const std::string& wav);

// The blocking work of the speech commands. Each answers the command's value or its failure.
Reply speak_text(const VoiceKey& key, const std::string& text, const std::string& voice);
Reply transcribe_wav(const VoiceKey& key, const std::string& wav);
Reply fetch_voice_token(const VoiceKey& key);
Reply fetch_voices(const VoiceKey& key);

// ---- local speech-to-text servers ----

bool local_stt_allowed(uint16_t port, const std::string& path);
// GET without a recording, else an upload; "not allowed" outside the fixed ports and paths.
Reply local_stt_request(uint16_t port, const std::string& path, const std::optional<std::string>& wav,
                        const std::optional<std::string>& model);

// ---- push-to-talk ----

inline constexpr const char* kTalkShortcut = "Ctrl+Shift+Space";

// Managed state: the global-shortcut facility, started when the app is assembled.
struct TalkKey {
  std::unique_ptr<platform::GlobalShortcuts> shortcuts;
};

// The facility's handler: "talk-key" to "main", true on press and false on release.
void on_talk_key(shell::AppApi& app, bool down);

// Creates this feature's managed state (TalkKey) and starts the global-shortcut facility with
// on_talk_key as its handler. No shortcut is registered until the page asks.
void manage_voice_states(shell::States& states, shell::AppApi& app);

// voice_key_set, voice_key_status, voice_key_clear, voice_speak, voice_transcribe, voice_token,
// voice_voices, local_stt, set_talk_key.
void register_voice_commands(shell::Dispatcher& dispatcher);

}  // namespace q::voicekey
