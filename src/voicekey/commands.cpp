// The voice commands: thin handlers over keys.cpp, speech.cpp, local_stt.cpp and the
// push-to-talk shortcut.
#include "voicekey/voicekey.h"

namespace q::voicekey {

using shell::Call;
using shell::fail;

namespace {

// The order matters: the key is trimmed first, so the shape check, the provider check and the
// stored copy all see the same text. Each failure returns before the save, and success answers
// with the same info as voice_key_status.
Reply voice_key_set(Call& call) {
  const std::string provider = call.text("provider");
  const std::string key = trim_key(call.text("key"));
  if (!voice_key_acceptable(provider, key)) return fail("bad-key");
  // A key the provider turns down is never stored; an earlier key stays.
  if (auto code = check_voice_key(provider, key)) return fail(*code);
  if (auto err = save_voice_key(call.label, json{{"p", provider}, {"k", key}}.dump())) return fail(*err);
  return voice_key_info(call.label);
}

Reply voice_key_status(Call& call) { return voice_key_info(call.label); }

// Clearing goes through the same save call as setting, with nullopt in place of the JSON text.
Reply voice_key_clear(Call& call) {
  if (auto err = save_voice_key(call.label, std::nullopt)) return fail(*err);
  return json(nullptr);
}

// Reads the calling window's key afresh on each call, so a key set or cleared in between counts
// from the next command on. Without one, `work` never runs and the page gets "no-key". `work` runs
// before this returns, which is why the callers' lambdas may capture locals by reference.
template <class F>
Reply with_key(const Call& call, F&& work) {
  const auto key = read_voice_key(call.label);
  if (!key) return fail("no-key");
  return work(*key);
}

Reply voice_speak(Call& call) {
  const std::string text = call.text("text");
  const std::string voice = call.text("voice");
  return with_key(call, [&](const VoiceKey& k) { return speak_text(k, text, voice); });
}

Reply voice_transcribe(Call& call) {
  const auto bytes = call.bytes("wav");
  const std::string wav(bytes.begin(), bytes.end());
  return with_key(call, [&](const VoiceKey& k) { return transcribe_wav(k, wav); });
}

Reply voice_token(Call& call) {
  return with_key(call, [](const VoiceKey& k) { return fetch_voice_token(k); });
}

Reply voice_voices(Call& call) {
  return with_key(call, [](const VoiceKey& k) { return fetch_voices(k); });
}

Reply local_stt(Call& call) {
  const uint16_t port = call.u16("port");
  const std::string path = call.text("path");
  std::optional<std::string> wav;
  // Only probes whether the argument was given; without it `wav` stays empty and the request goes
  // out with no audio.
  if (call.opt_list("wav")) {
    const auto bytes = call.bytes("wav");
    wav.emplace(bytes.begin(), bytes.end());
  }
  const auto model = call.opt_text("model");
  return local_stt_request(port, path, wav, model);
}

Reply set_talk_key(Call& call) {
  const bool on = call.flag("on");
  // Dereferences the pointer that manage_voice_states fills, so that must have run before this
  // command is called.
  auto& shortcuts = *call.state<TalkKey>().shortcuts;
  if (on) {
    if (!shortcuts.add(kTalkShortcut).ok) return fail("Another app is using Ctrl+Shift+Space.");
  } else {
    if (auto res = shortcuts.remove(kTalkShortcut); !res.ok) return fail(res.error);
  }
  return json(nullptr);
}

}  // namespace

void on_talk_key(shell::AppApi& app, bool down) {
  try {
    app.emit_to("main", "talk-key", down);
  } catch (...) {
    // A window that cannot take the event just misses it.
  }
}

// The shortcut callback keeps a reference to `app`, so `app` must outlive the stored TalkKey.
void manage_voice_states(shell::States& states, shell::AppApi& app) {
  auto& talk = states.manage<TalkKey>();
  talk.shortcuts = std::make_unique<platform::GlobalShortcuts>(
      [&app](const std::string&, bool down) { on_talk_key(app, down); });
}

// Handlers that call the provider or the local speech endpoint use Mode::A; those that only touch
// the stored key or the shortcut use Mode::S.
void register_voice_commands(shell::Dispatcher& d) {
  using shell::Mode;
  d.add("voice_key_set", Mode::A, voice_key_set);
  d.add("voice_key_status", Mode::S, voice_key_status);
  d.add("voice_key_clear", Mode::S, voice_key_clear);
  d.add("voice_speak", Mode::A, voice_speak);
  d.add("voice_transcribe", Mode::A, voice_transcribe);
  d.add("voice_token", Mode::A, voice_token);
  d.add("voice_voices", Mode::A, voice_voices);
  d.add("local_stt", Mode::A, local_stt);
  d.add("set_talk_key", Mode::S, set_talk_key);
}

}  // namespace q::voicekey
