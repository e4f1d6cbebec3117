// Speech calls to the person's own provider with their key: speaking, transcribing, live
// tokens and the voice list, with the short failure codes the page words itself.
#include <cstdlib>

#include "common/text.h"
#include "voicekey/voicekey.h"

namespace q::voicekey {

namespace {

constexpr size_t kAnswerCap = 20 * 1024 * 1024;

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  std::string s = v && *v ? v : fallback;
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Address and authentication header are both derived from key.provider, so a key goes out in the
// form its own provider expects. Callers run key_header_safe first, since the key is joined into a
// header line unchanged. A null content_type leaves that header out.
HttpResponse send(const VoiceKey& key, bool post, const std::string& path, std::optional<std::string> body,
                  const char* content_type, long timeout_ms) {
  HttpRequest req;
  req.url = provider_base_url(key.provider) + path;
  req.post = post;
  req.body = std::move(body);
  req.headers.push_back(provider_auth_header(key.provider, key.key));
  if (content_type) req.headers.push_back(std::string("Content-Type: ") + content_type);
  req.timeout_ms = timeout_ms;
  // The cap holds for spoken audio as well as for JSON answers.
  req.max_body = kAnswerCap;
  return http_send(req);
}

// The parsed answer, or the failure to give the page. Never echoes the answer's bytes, which
// could hold anything the provider sent back.
std::optional<json> parse_answer(const HttpResponse& res, std::string& failure) {
  try {
    return json::parse(res.body);
  } catch (const json::parse_error& e) {
    // Only the byte position is used, because the exception's own text quotes part of the input.
    failure = "error decoding response body: not valid JSON at byte " + std::to_string(e.byte);
    return std::nullopt;
  }
}

// A value of another type gives an empty string, where get would throw.
std::string text_at(const json& v) { return v.is_string() ? std::string(v.get<std::string>()) : std::string(); }

std::string trim(const std::string& s) {
  const std::u32string c = utf8_decode(s);
  size_t b = 0, e = c.size();
  while (b < e && is_unicode_white_space(c[b])) ++b;
  while (e > b && is_unicode_white_space(c[e - 1])) --e;
  return utf8_encode(c.substr(b, e - b));
}

// A value that is not an object and a missing member both give null, so lookups can be chained.
// The pointer leads into v and is valid only while v lives unchanged.
const json* member(const json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}
const json* first(const json* v) { return v && v->is_array() && !v->empty() ? &(*v)[0] : nullptr; }

}  // namespace

// Any other name falls through to the OpenAI address. provider_auth_header has the same fallback,
// and the two must stay in step or a key would be sent to the wrong service.
std::string provider_base_url(const std::string& provider) {
  if (provider == "elevenlabs") return env_or("QUORINS_ELEVENLABS_BASE", "https://api.elevenlabs.io");
  if (provider == "deepgram") return env_or("QUORINS_DEEPGRAM_BASE", "https://api.deepgram.com");
  return env_or("QUORINS_OPENAI_BASE", "https://api.openai.com");
}

std::string provider_auth_header(const std::string& provider, const std::string& key) {
  if (provider == "elevenlabs") return "xi-api-key: " + key;
  if (provider == "deepgram") return "Authorization: Token " + key;
  return "Authorization: Bearer " + key;
}

// An error status is judged by its number even when its body broke off, so a half-read 503 is
// still "provider-503". No answer with status 0 is "offline", while a broken body after 200 gives
// the reader's text. An answered status below 400, redirects included, counts as success.
std::string voice_error_code(const HttpResponse& res) {
  if (!res.answered && res.status < 400) {
    if (res.status > 0) return "error reading response body: " + res.error;
    return "offline";
  }
  if (res.status == 401 || res.status == 403) return "key-refused";
  if (res.status == 402 || res.status == 429) return "limit";
  if (res.status >= 400) return "provider-" + std::to_string(res.status);
  return {};
}

// Each part opens with "--" and the boundary, and the last line adds a closing "--". The blank
// line after the headers and the CRLF after each value belong to the format; without them a server
// would misread where a part starts or ends.
std::string voice_multipart_body(const std::vector<std::pair<std::string, std::string>>& fields,
                                 const std::string& wav) {
  const std::string b = kMultipartBoundary;
  std::string out;
  out.reserve(wav.size() + 512);
  for (const auto& [name, value] : fields)
    out += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  out += "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"talk.wav\"\r\n";
  out += "Content-Type: audio/wav\r\n\r\n";
  // Appended by its length, so zero bytes in the recording survive.
  out += wav;
  out += "\r\n--" + b + "--\r\n";
  return out;
}

Reply speak_text(const VoiceKey& key, const std::string& text_in, const std::string& voice_in) {
  if (!key_header_safe(key.key)) return shell::fail("bad-key");
  const std::string text = clip_chars(text_in, 1000);
  std::string voice;
  // The voice becomes part of the URL for two providers, so only ASCII letters, digits, "-" and
  // "_" are kept, up to 60 of them. Other bytes are dropped, not refused: "my voice/2" becomes
  // "myvoice2".
  for (unsigned char c : voice_in) {
    if (voice.size() >= 60) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
      voice.push_back(static_cast<char>(c));
  }
  std::string path;
  json body;
  if (key.provider == "deepgram") {
    path = "/v1/speak?model=" + voice + "&encoding=mp3";
    body = {{"text", text}};
  } else if (key.provider == "elevenlabs") {
    path = "/v1/text-to-speech/" + voice + "?output_format=mp3_44100_128";
    body = {{"text", text}, {"model_id", "eleven_flash_v2_5"}};
  } else {
    path = "/v1/audio/speech";
    body = {{"model", "gpt-4o-mini-tts"}, {"voice", voice}, {"input", text}, {"response_format", "mp3"}};
  }
  auto res = send(key, true, path, body.dump(), "application/json", 20000);
  // Checked before the body is handed over; otherwise a provider's error text would reach the page
  // as if it were audio.
  if (auto code = voice_error_code(res); !code.empty()) return shell::fail(code);
  return shell::Bytes{std::move(res.body)};
}

Reply transcribe_wav(const VoiceKey& key, const std::string& wav) {
  if (!key_header_safe(key.key)) return shell::fail("bad-key");
  HttpResponse res;
  const std::string type = std::string("multipart/form-data; boundary=") + kMultipartBoundary;
  if (key.provider == "deepgram") {
    // Deepgram takes the bare recording as the body with its options in the query. The other two
    // get a multipart form, whose Content-Type must name the same boundary that
    // voice_multipart_body writes.
    res = send(key, true, "/v1/listen?model=nova-3&smart_format=true", wav, "audio/wav", 30000);
  } else if (key.provider == "elevenlabs") {
    res = send(key, true, "/v1/speech-to-text", voice_multipart_body({{"model_id", "scribe_v1"}}, wav), type.c_str(),
               30000);
  } else {
    res = send(key, true, "/v1/audio/transcriptions",
               voice_multipart_body({{"model", "gpt-4o-mini-transcribe"}, {"response_format", "json"}}, wav),
               type.c_str(), 30000);
  }
  if (auto code = voice_error_code(res); !code.empty()) return shell::fail(code);
  std::string failure;
  const auto v = parse_answer(res, failure);
  if (!v) return shell::fail(failure);
  const json* t = nullptr;
  // Deepgram nests the words at results.channels[0].alternatives[0].transcript. The helpers pass
  // null along, so a gap at any level ends with t null.
  if (key.provider == "deepgram") {
    const json* results = member(*v, "results");
    const json* channel = first(results ? member(*results, "channels") : nullptr);
    const json* alt = first(channel ? member(*channel, "alternatives") : nullptr);
    t = alt ? member(*alt, "transcript") : nullptr;
  } else {
    t = member(*v, "text");
  }
  // An answer without a transcript gives an empty string, not a failure.
  return json(t ? trim(text_at(*t)) : std::string());
}

Reply fetch_voice_token(const VoiceKey& key) {
  // No request is made for other providers; the page gets the provider's name with no token or
  // url. This comes before the key check, so even an unusable key gets this answer.
  if (key.provider != "deepgram" && key.provider != "elevenlabs") return json{{"provider", key.provider}};
  if (!key_header_safe(key.key)) return shell::fail("bad-key");
  std::string socket_base = provider_base_url(key.provider);
  for (size_t at = socket_base.find("http"); at != std::string::npos; at = socket_base.find("http", at + 2))
    socket_base.replace(at, 4, "ws");
  HttpResponse res;
  std::string url;
  const char* member_name;
  if (key.provider == "deepgram") {
    res = send(key, true, "/v1/auth/grant", json{{"ttl_seconds", 60}}.dump(), "application/json", 8000);
    url = socket_base + "/v1/listen";
    member_name = "access_token";
  } else {
    res = send(key, true, "/v1/single-use-token/realtime_scribe", std::nullopt, nullptr, 8000);
    url = socket_base + "/v1/speech-to-text/realtime";
    member_name = "token";
  }
  if (auto code = voice_error_code(res); !code.empty()) return shell::fail(code);
  std::string failure;
  const auto v = parse_answer(res, failure);
  if (!v) return shell::fail(failure);
  const json* t = member(*v, member_name);
  // If the token is missing or not a string, the reply still succeeds and carries an empty token.
  return json{{"provider", key.provider}, {"token", t ? text_at(*t) : std::string()}, {"url", url}};
}

Reply fetch_voices(const VoiceKey& key) {
  if (key.provider != "elevenlabs") return json::array();
  if (!key_header_safe(key.key)) return shell::fail("bad-key");
  auto res = send(key, false, "/v1/voices", std::nullopt, nullptr, 10000);
  if (auto code = voice_error_code(res); !code.empty()) return shell::fail(code);
  std::string failure;
  const auto v = parse_answer(res, failure);
  if (!v) return shell::fail(failure);
  json out = json::array();
  const json* list = member(*v, "voices");
  // An answer without a voice array is an empty list, not a failure.
  if (!list || !list->is_array()) return out;
  // At most the first 60 voices are passed on, in the provider's order. Id and name are copied as
  // they are, and a missing one becomes null.
  for (size_t i = 0; i < list->size() && i < 60; ++i) {
    const json& e = (*list)[i];
    const json* id = member(e, "voice_id");
    const json* name = member(e, "name");
    out.push_back({{"id", id ? *id : json(nullptr)}, {"name", name ? *name : json(nullptr)}});
  }
  return out;
}

}  // namespace q::voicekey
