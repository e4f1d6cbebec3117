// The person's speech-service keys: one credential-store entry per window label. The key never
// travels back to the page; the page sees the provider and the last four characters.
#include "common/text.h"
#include "platform/secrets.h"
#include "voicekey/voicekey.h"

namespace q::voicekey {

namespace {

constexpr const char* kService = "Quorins";

// Covers the C0 range, DEL (0x7F) and the C1 range up to 0x9F. CR and LF fall in the first group;
// either one inside a key would end its header line early.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

VoiceKeyEntry voice_key_entry(const std::string& label) { return {kService, "voice-key-" + label}; }

// An entry is a JSON object whose string members "p" and "k" become the provider and the key. A
// failed lookup, a missing entry and a malformed one all give the same empty result, so callers
// cannot tell them apart.
std::optional<VoiceKey> read_voice_key(const std::string& label) {
  const auto entry = voice_key_entry(label);
  const auto got = platform::secret_lookup(entry.service, entry.account);
  if (!got.ok || !got.secret) return std::nullopt;
  // With exceptions turned off, a parse error yields a discarded value, which is not an object and
  // so fails the next test.
  const json v = json::parse(*got.secret, nullptr, false);
  if (!v.is_object()) return std::nullopt;
  const auto p = v.find("p");
  const auto k = v.find("k");
  if (p == v.end() || k == v.end() || !p->is_string() || !k->is_string()) return std::nullopt;
  return VoiceKey{p->get<std::string>(), k->get<std::string>()};
}

// The text is stored exactly as given, without checking its shape. To be readable by
// read_voice_key later it has to be the JSON object with "p" and "k".
std::optional<std::string> save_voice_key(const std::string& label, const std::optional<std::string>& secret) {
  const auto entry = voice_key_entry(label);
  const auto res = secret ? platform::secret_store(entry.service, entry.account, "Quorins voice key (" + label + ")",
                                                   *secret)
                          : platform::secret_clear(entry.service, entry.account);
  if (!res.ok) return res.error;
  return std::nullopt;
}

json voice_key_info(const std::string& label) {
  const auto key = read_voice_key(label);
  if (!key) return nullptr;
  const std::u32string chars = utf8_decode(key->key);
  // Counts code points, not bytes, so a multi-byte character is not cut in half. A key of 20
  // characters gives from = 16; the guard keeps the unsigned subtraction from wrapping on a short
  // one.
  const size_t from = chars.size() > 4 ? chars.size() - 4 : 0;
  return json{{"provider", key->provider}, {"last4", utf8_encode(chars.substr(from))}};
}

std::string trim_key(const std::string& key) {
  std::u32string s = utf8_decode(key);
  size_t b = 0, e = s.size();
  while (b < e && is_unicode_white_space(s[b])) ++b;
  while (e > b && is_unicode_white_space(s[e - 1])) --e;
  // Re-encode only what was cut off, so the key's own bytes stay as they were.
  size_t lead = 0, trail = 0;
  for (size_t i = 0; i < b; ++i) lead += utf8_encode(std::u32string(1, s[i])).size();
  for (size_t i = e; i < s.size(); ++i) trail += utf8_encode(std::u32string(1, s[i])).size();
  // For two spaces, "key" and a newline, lead is 2 and trail is 1, so 3 of the 6 bytes remain. An
  // all-white key has lead equal to its whole size and ends here as empty.
  if (lead + trail >= key.size()) return {};
  return key.substr(lead, key.size() - lead - trail);
}

bool key_header_safe(const std::string& key) {
  if (key.empty() || utf8_valid(key) != key) return false;
  for (char32_t c : utf8_decode(key))
    if (is_unicode_white_space(c) || is_control(c)) return false;
  return true;
}

bool voice_key_acceptable(const std::string& provider, const std::string& trimmed_key) {
  if (provider != "deepgram" && provider != "elevenlabs" && provider != "openai") return false;
  // Both limits are inclusive and count bytes, so the key must be trimmed before it gets here.
  if (trimmed_key.size() < 16 || trimmed_key.size() > 400) return false;
  return key_header_safe(trimmed_key);
}

std::optional<std::string> check_voice_key(const std::string& provider, const std::string& key) {
  const char* path = provider == "elevenlabs" ? "/v1/voices" : provider == "deepgram" ? "/v1/projects" : "/v1/models";
  HttpRequest req;
  req.url = provider_base_url(provider) + path;
  req.headers = {provider_auth_header(provider, key)};
  req.timeout_ms = 10000;
  req.max_body = 0;  // only the status matters
  const auto res = http_send(req);
  // Has to come before voice_error_code: that function reports an unfinished body after a good
  // status as a failure, while here the status alone decides.
  if (res.status > 0 && res.status < 400) return std::nullopt;  // the body does not matter
  const std::string code = voice_error_code(res);
  if (code.empty()) return std::nullopt;
  return code;
}

}  // namespace q::voicekey
