/*
 * Drives the speech calls (speaking, transcribing, live tokens, voice lists and key checks)
 * against local fake HTTP servers, and compares both the requests that went out and the answers
 * that came back. A test builds a server with canned answers, points the provider base addresses
 * at it through environment variables, makes its calls and then collects the recorded requests
 * with take(). The addresses are process-wide, so they must be set after the server has its port
 * and before the first call. Most tests pass provider and key straight to the functions; the last
 * goes through the command dispatcher and the session's keyring.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "support/fake_app.h"
#include "voice_env.h"
#include "voicekey/voicekey.h"

using namespace q::test;
using namespace q::voicekey;

namespace {

// The variables are overwritten for the whole process and stay set afterwards, so a test that
// skips this call would talk to the address of an earlier test's server. Tests that build several
// servers call it again for each one, which works because the base is looked up anew rather than
// kept from the first call.
void aim(const std::string& base) {
  for (const char* v : {"QUORINS_OPENAI_BASE", "QUORINS_ELEVENLABS_BASE", "QUORINS_DEEPGRAM_BASE"})
    setenv(v, base.c_str(), 1);
}

// A recording with the bytes a multipart writer most easily gets wrong.
std::string sample_wav() {
  std::string w = "RIFF\x24\x00\x00\x00WAVEfmt ";
  // The explicit length of 14 keeps the leading zero byte; without it the string would end before
  // its first character. The CRLF followed by "--" looks like the start of a boundary line, and
  // the blank line looks like the end of part headers.
  w.append(std::string("\0\r\n--\r\n\xff\xfe\r\n\r\n-", 14));
  // 37 is odd, so i * 37 modulo 256 runs through all 256 byte values before repeating; 3000 rounds
  // cover each value at least 11 times.
  for (int i = 0; i < 3000; ++i) w.push_back(static_cast<char>((i * 37) & 0xFF));
  // A form puts its own CRLF between the content and the closing boundary. Ending the recording
  // with one as well shows whether exactly one is taken off again.
  w += "\r\n";
  return w;
}

// The auth header of each provider, and that no other one is sent.
void expect_auth(const SeenRequest& r, const std::string& provider, const std::string& key) {
  // ElevenLabs has a header of its own, while the other two share Authorization and differ only in
  // the scheme word. The absent header is checked too, so a key sent both ways fails.
  if (provider == "elevenlabs") {
    EXPECT_EQ(r.header("xi-api-key"), key);
    EXPECT_TRUE(r.header_all("Authorization").empty());
  } else {
    EXPECT_EQ(r.header("Authorization"), (provider == "deepgram" ? "Token " : "Bearer ") + key);
    EXPECT_TRUE(r.header_all("xi-api-key").empty());
  }
}

// At 23 bytes it lies within the length rule for stored keys, so the same value also passes
// voice_key_set in the last test.
const std::string kKey = "key-0123456789abcdefXYZ";

}  // namespace

TEST(Speech, SpeakSendsEachProvidersRequest) {
  // The length of 10 keeps the zero bytes inside and at the end of the header. The bytes 0xff and
  // 0xfb are not valid UTF-8, so audio handled as text anywhere on the way would not compare
  // equal.
  const std::string mp3 = std::string("ID3\x04\0\0\xff\xfb\x90\x00", 10) + std::string(5000, '\x55');
  const json answer = {{"status", 200}, {"type", "audio/mpeg"}, {"body_b64", b64encode(mp3)}};
  FakeServer server(json{{"default", answer}});
  ASSERT_GT(server.port(), 0);
  aim(server.base());

  // 1500 two-byte characters: only the first 1000 are spoken.
  std::string text;
  // One-byte and two-byte characters alternate, which makes counting bytes and counting characters
  // give different results.
  for (int i = 0; i < 1500; ++i) text += i % 2 ? "\xc3\xa9" : "a";
  // The first 1000 characters are 500 of one byte and 500 of two, together 1500 bytes. A limit
  // applied to bytes would stop at 1000 bytes and fail here.
  const std::string clipped = text.substr(0, 1500);
  // Slashes, dots and the space have to go, since the voice becomes part of a URL for two
  // providers. The order matters: filtering first leaves 13 characters and room for 47 of the
  // 'v's, while cutting to 60 first would keep 41 of them and end at 54 characters.
  const std::string voice = "Rachel/../x.y z_1-2" + std::string(70, 'v');
  const std::string clean = "Rachelxyz_1-2" + std::string(47, 'v');  // 60 characters

  struct Case {
    std::string provider, path;
    json body;
  };
  // Deepgram takes the voice in the query and ElevenLabs in the path, while OpenAI takes it in the
  // JSON body, so the cleaned name is expected in a different place each time.
  const Case cases[] = {
      {"deepgram", "/v1/speak?model=" + clean + "&encoding=mp3", {{"text", clipped}}},
      {"elevenlabs", "/v1/text-to-speech/" + clean + "?output_format=mp3_44100_128",
       {{"text", clipped}, {"model_id", "eleven_flash_v2_5"}}},
      {"openai", "/v1/audio/speech",
       {{"model", "gpt-4o-mini-tts"}, {"voice", clean}, {"input", clipped}, {"response_format", "mp3"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    auto r = speak_text({c.provider, kKey}, text, voice);
    ASSERT_FALSE(is_fail(r)) << fail_text(r);
    EXPECT_EQ(bytes_of(r), mp3);
    // Taking the requests also empties the server's list, which is why each round can expect
    // exactly one.
    auto seen = server.take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method(), "POST");
    EXPECT_EQ(seen[0].path(), c.path);
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    expect_auth(seen[0], c.provider, kKey);
    // Both sides are compared as parsed JSON, so the order of members and the spacing do not
    // matter.
    EXPECT_EQ(json::parse(seen[0].body()), c.body);
  }
}

TEST(Speech, TranscribeSendsEachProvidersRequest) {
  // Two of the transcripts have white space around them, which must be trimmed: "\thello  " is
  // expected back as "hello". Routes are matched without the query, as the Deepgram request
  // carries one.
  FakeServer server(json{{"routes",
                          {{"/v1/listen",
                            {{"body", R"({"results":{"channels":[{"alternatives":[{"transcript":"  hi there \n"}]}]}})"}}},
                           {"/v1/speech-to-text", {{"body", R"({"text":"\thello  "})"}}},
                           {"/v1/audio/transcriptions", {{"body", R"({"text":"bonjour"})"}}}}}});
  ASSERT_GT(server.port(), 0);
  aim(server.base());
  const std::string wav = sample_wav();
  // The boundary is a fixed string, so the whole header can be compared.
  const std::string multipart = "multipart/form-data; boundary=jzuwhoydffecmgslfcpw";

  // Deepgram takes the recording as it is.
  auto r = transcribe_wav({"deepgram", kKey}, wav);
  ASSERT_FALSE(is_fail(r)) << fail_text(r);
  EXPECT_EQ(value_of(r), "hi there");
  auto seen = server.take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path(), "/v1/listen?model=nova-3&smart_format=true");
  EXPECT_EQ(seen[0].header("Content-Type"), "audio/wav");
  EXPECT_EQ(seen[0].body(), wav);
  expect_auth(seen[0], "deepgram", kKey);

  // The others get a form, read back here by Python's email parser.
  struct Case {
    std::string provider, path, heard;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  const Case cases[] = {
      {"elevenlabs", "/v1/speech-to-text", "hello", {{"model_id", "scribe_v1"}}},
      {"openai", "/v1/audio/transcriptions", "bonjour",
       {{"model", "gpt-4o-mini-transcribe"}, {"response_format", "json"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    r = transcribe_wav({c.provider, kKey}, wav);
    ASSERT_FALSE(is_fail(r)) << fail_text(r);
    EXPECT_EQ(value_of(r), c.heard);
    seen = server.take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method(), "POST");
    EXPECT_EQ(seen[0].path(), c.path);
    EXPECT_EQ(seen[0].header("Content-Type"), multipart);
    expect_auth(seen[0], c.provider, kKey);
    const json& parts = seen[0].raw["parts"];
    // The parser lists structural faults here, such as a missing closing boundary; an empty list
    // means the form was well formed.
    EXPECT_EQ(seen[0].raw["defects"], json::array());
    // The text fields come first and the recording last. This has to be an ASSERT because the
    // lines below index into parts, and indexing a constant JSON array past its end is not
    // checked.
    ASSERT_EQ(parts.size(), c.fields.size() + 1);
    for (size_t i = 0; i < c.fields.size(); ++i) {
      EXPECT_EQ(parts[i]["name"], c.fields[i].first);
      EXPECT_EQ(parts[i]["filename"], nullptr);
      EXPECT_EQ(b64decode(parts[i]["b64"]), c.fields[i].second);
    }
    const json& file = parts[c.fields.size()];
    EXPECT_EQ(file["name"], "file");
    EXPECT_EQ(file["filename"], "talk.wav");
    EXPECT_EQ(file["type"], "audio/wav");
    EXPECT_EQ(b64decode(file["b64"]), wav);
  }
}

// Where the answer holds no text, the heard text is empty rather than a failure.
TEST(Speech, TranscribeWithoutTextIsEmpty) {
  // Each step of Deepgram's path results, channels, alternatives, transcript is missing or empty
  // once, then the last has the wrong type, and finally the top level is an array. For OpenAI none
  // of them has a "text" member.
  const char* answers[] = {
      "{}",
      R"({"results":{}})",
      R"({"results":{"channels":[]}})",
      R"({"results":{"channels":[{"alternatives":[]}]}})",
      R"({"results":{"channels":[{"alternatives":[{"transcript":7}]}]}})",
      R"([1,2])",
  };
  for (const char* a : answers) {
    // The answer is fixed when the server is built, so each one needs a new server and, as its
    // port differs, a new aim.
    FakeServer server(json{{"default", {{"body", a}}}});
    ASSERT_GT(server.port(), 0);
    aim(server.base());
    for (const char* provider : {"deepgram", "openai"}) {
      auto r = transcribe_wav({provider, kKey}, "RIFF");
      ASSERT_FALSE(is_fail(r)) << a << ": " << fail_text(r);
      EXPECT_EQ(value_of(r), "") << provider << " " << a;
    }
  }
}

TEST(Speech, TokensForLiveListening) {
  // The ElevenLabs token is deliberately a number, to see what happens to a value of the wrong
  // type.
  FakeServer server(json{{"routes",
                          {{"/v1/auth/grant", {{"body", R"({"access_token":"dg-tok","expires_in":60})"}}},
                           {"/v1/single-use-token/realtime_scribe", {{"body", R"({"token":5})"}}}}}});
  ASSERT_GT(server.port(), 0);
  aim(server.base());
  // The address for live listening is the provider's base with http turned into ws, so it follows
  // the fake server's port.
  const std::string ws = "ws://127.0.0.1:" + std::to_string(server.port());

  auto r = fetch_voice_token({"deepgram", kKey});
  ASSERT_FALSE(is_fail(r)) << fail_text(r);
  EXPECT_EQ(value_of(r), json({{"provider", "deepgram"}, {"token", "dg-tok"}, {"url", ws + "/v1/listen"}}));
  auto seen = server.take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method(), "POST");
  EXPECT_EQ(seen[0].path(), "/v1/auth/grant");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // The lifetime of 60 seconds is asked for in the request itself.
  EXPECT_EQ(json::parse(seen[0].body()), json({{"ttl_seconds", 60}}));
  expect_auth(seen[0], "deepgram", kKey);

  // A token that is not text becomes empty; the request has no body and no content type.
  r = fetch_voice_token({"elevenlabs", kKey});
  ASSERT_FALSE(is_fail(r)) << fail_text(r);
  EXPECT_EQ(value_of(r),
            json({{"provider", "elevenlabs"}, {"token", ""}, {"url", ws + "/v1/speech-to-text/realtime"}}));
  seen = server.take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method(), "POST");
  EXPECT_EQ(seen[0].path(), "/v1/single-use-token/realtime_scribe");
  EXPECT_EQ(seen[0].body(), "");
  EXPECT_TRUE(seen[0].header_all("Content-Type").empty());
  expect_auth(seen[0], "elevenlabs", kKey);

  // OpenAI has no live token: nothing is asked.
  r = fetch_voice_token({"openai", kKey});
  EXPECT_EQ(value_of(r), json({{"provider", "openai"}}));
  EXPECT_TRUE(server.take().empty());
}

TEST(Speech, VoiceListOfElevenLabsOnly) {
  json voices = json::array();
  // 80 voices exceed the 60 that are passed on, and the extra member "x" must not appear in the
  // result.
  for (int i = 0; i < 80; ++i) voices.push_back({{"voice_id", "v" + std::to_string(i)}, {"name", "Voice " + std::to_string(i)}, {"x", 1}});
  // A voice without a name stays in the list with a null name; it is not dropped, so the positions
  // after it do not shift.
  voices[1].erase("name");
  FakeServer server(json{{"routes", {{"/v1/voices", {{"body", json{{"voices", voices}}.dump()}}}}}});
  ASSERT_GT(server.port(), 0);
  aim(server.base());

  auto r = fetch_voices({"elevenlabs", kKey});
  ASSERT_FALSE(is_fail(r)) << fail_text(r);
  const json& list = value_of(r);
  ASSERT_EQ(list.size(), 60u);
  EXPECT_EQ(list[0], json({{"id", "v0"}, {"name", "Voice 0"}}));
  EXPECT_EQ(list[1], json({{"id", "v1"}, {"name", nullptr}}));
  EXPECT_EQ(list[59]["id"], "v59");
  auto seen = server.take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method(), "GET");
  EXPECT_EQ(seen[0].path(), "/v1/voices");
  expect_auth(seen[0], "elevenlabs", kKey);

  // These providers answer with an empty list, not a failure, and no request is made.
  for (const char* p : {"deepgram", "openai"}) EXPECT_EQ(value_of(fetch_voices({p, kKey})), json::array());
  EXPECT_TRUE(server.take().empty());
}

// Statuses become the short codes; nothing the provider or the client says carries the key.
TEST(Speech, FailuresAreShortCodes) {
  // 401 and 403 blame the key, 402 and 429 the account's limit; the others keep their number in
  // the code.
  const std::pair<int, const char*> statuses[] = {{401, "key-refused"}, {403, "key-refused"}, {402, "limit"},
                                                  {429, "limit"},       {404, "provider-404"}, {500, "provider-500"},
                                                  {400, "provider-400"}};
  for (const auto& [status, code] : statuses) {
    // The error body repeats the key, so the exact comparisons below also prove that no part of
    // the body reaches the caller.
    FakeServer server(json{{"default", {{"status", status}, {"body", "{\"error\":\"" + kKey + "\"}"}}}});
    ASSERT_GT(server.port(), 0);
    aim(server.base());
    EXPECT_EQ(fail_text(speak_text({"openai", kKey}, "hi", "alloy")), code);
    EXPECT_EQ(fail_text(transcribe_wav({"elevenlabs", kKey}, "RIFF")), code);
    EXPECT_EQ(fail_text(fetch_voice_token({"deepgram", kKey})), code);
    EXPECT_EQ(fail_text(fetch_voices({"elevenlabs", kKey})), code);
    EXPECT_EQ(check_voice_key("deepgram", kKey), code);
  }

  // A body that is not JSON: the parser's complaint, without the body's contents.
  {
    FakeServer server(json{{"default", {{"status", 200}, {"body", "oops " + kKey}}}});
    aim(server.base());
    const auto text = fail_text(transcribe_wav({"openai", kKey}, "RIFF"));
    EXPECT_NE(text.find("not valid JSON"), std::string::npos) << text;
    EXPECT_EQ(text.find(kKey), std::string::npos);
  }

  // An answer that breaks off: the status still decides; after a good one, the reader's text.
  {
    FakeServer server(json{{"routes",
                            {{"/v1/audio/speech", {{"status", 200}, {"body", "ID3"}, {"short", 100}}},
                             {"/v1/voices", {{"status", 429}, {"body", "{"}, {"short", 100}}}}}});
    aim(server.base());
    const auto text = fail_text(speak_text({"openai", kKey}, "hi", "alloy"));
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(text.rfind("error reading response body", 0), 0u) << text;
    EXPECT_EQ(fail_text(fetch_voices({"elevenlabs", kKey})), "limit");
  }

  // Nobody listening.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port lets the system choose a free one, and getsockname then reads which it was.
  // The socket never listens and is closed, so connecting to that port is refused.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ::close(s);
  // The base keeps pointing at this port for the last check as well: "bad-key" there, not
  // "offline", shows that the key is rejected before a connection is tried.
  aim("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  EXPECT_EQ(fail_text(speak_text({"deepgram", kKey}, "hi", "aura")), "offline");
  EXPECT_EQ(check_voice_key("openai", kKey), "offline");

  // A key put into the store by someone else with a line break in it never goes out.
  EXPECT_EQ(fail_text(speak_text({"openai", "sk-0123456789\r\nX-Evil: 1"}, "hi", "alloy")), "bad-key");
}

// The live token's 8 s limit: a server that never answers gives "offline".
TEST(Speech, StalledProviderIsOffline) {
  // The stall of 30 s is well beyond the limit, so only the client's own time-out can end the call
  // early.
  FakeServer server(json{{"default", {{"stall", 30}, {"body", "{}"}}}});
  ASSERT_GT(server.port(), 0);
  aim(server.base());
  EXPECT_EQ(fail_text(fetch_voice_token({"deepgram", kKey})), "offline");
  // One recorded request means the call reached the server and was not tried again after the
  // time-out.
  EXPECT_EQ(server.take().size(), 1u);
}

// Calls to this computer ignore a proxy named in the environment and do not follow redirects.
TEST(Speech, LoopbackNeitherProxiedNorRedirected) {
  // A call that went through this proxy would get status 502, and the request would show up in its
  // list.
  FakeServer proxy(json{{"default", {{"status", 502}}}});
  FakeServer server(json{{"routes",
                          {{"/v1/audio/speech",
                            {{"status", 307}, {"headers", {{"Location", "/elsewhere"}}}, {"body", "moved"}}},
                           {"/v1/models", {{"status", 200}, {"body", "{}"}}}}}});
  ASSERT_GT(proxy.port(), 0);
  ASSERT_GT(server.port(), 0);
  aim(server.base());
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
    setenv(v, proxy.base().c_str(), 1);
  // An exception list inherited from the environment could already exempt loopback, and the test
  // would then pass without proving anything.
  unsetenv("NO_PROXY");
  unsetenv("no_proxy");
  EXPECT_EQ(check_voice_key("openai", kKey), std::nullopt);
  // The result is of no interest here. Following a 307 would repeat the POST at /elsewhere and
  // make a third request, which the count below would catch.
  speak_text({"openai", kKey}, "hi", "alloy");
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) unsetenv(v);
  auto seen = server.take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path(), "/v1/models");
  EXPECT_EQ(seen[1].path(), "/v1/audio/speech");
  EXPECT_TRUE(proxy.take().empty());
}

// The commands look the window's key up; without one nothing is asked.
TEST(Speech, CommandsUseTheWindowsStoredKey) {
  if (!in_test_session()) GTEST_SKIP() << "needs the private test session (tools/test.sh)";
  FakeServer server(json{{"routes",
                          {{"/v1/voices", {{"body", R"({"voices":[{"voice_id":"a","name":"Ann"}]})"}}},
                           {"/v1/text-to-speech/a", {{"type", "audio/mpeg"}, {"body", "MP3"}}},
                           {"/v1/speech-to-text", {{"body", R"({"text":"yes"})"}}},
                           {"/v1/single-use-token/realtime_scribe", {{"body", R"({"token":"t1"})"}}}}}});
  ASSERT_GT(server.port(), 0);
  aim(server.base());
  Invoker inv;
  register_voice_commands(inv.dispatcher);
  const std::string label = own_label("speech");
  // A key left in the keyring under this label would break the "no-key" checks that follow.
  inv.call("voice_key_clear", json::object(), label);

  EXPECT_EQ(fail_text(inv.call("voice_speak", {{"text", "hi"}, {"voice", "a"}}, label)), "no-key");
  // The four numbers are the bytes of "RIFF"; the command takes the recording as an array of byte
  // values.
  EXPECT_EQ(fail_text(inv.call("voice_transcribe", {{"wav", {82, 73, 70, 70}}}, label)), "no-key");
  EXPECT_EQ(fail_text(inv.call("voice_token", json::object(), label)), "no-key");
  EXPECT_EQ(fail_text(inv.call("voice_voices", json::object(), label)), "no-key");
  EXPECT_TRUE(server.take().empty());

  // Storing a key first checks it with the provider, for ElevenLabs by a GET of /v1/voices, so
  // that route serves both this call and the voice list.
  ASSERT_FALSE(is_fail(inv.call("voice_key_set", {{"provider", "elevenlabs"}, {"key", kKey}}, label)));
  EXPECT_EQ(value_of(inv.call("voice_voices", json::object(), label)), json::parse(R"([{"id":"a","name":"Ann"}])"));
  EXPECT_EQ(bytes_of(inv.call("voice_speak", {{"text", "hi"}, {"voice", "a"}}, label)), "MP3");
  EXPECT_EQ(value_of(inv.call("voice_transcribe", {{"wav", {82, 73, 70, 70}}}, label)), "yes");
  EXPECT_EQ(value_of(inv.call("voice_token", json::object(), label))["token"], "t1");
  auto seen = server.take();
  // The five are the key check, the voice list, speaking, transcribing and the token, in that
  // order.
  ASSERT_EQ(seen.size(), 5u);
  for (const auto& r : seen) EXPECT_EQ(r.header("xi-api-key"), kKey);
  // Index 3 is the transcription, and its part 1 is the recording, after the model_id field.
  EXPECT_EQ(b64decode(seen[3].raw["parts"][1]["b64"]), "RIFF");
  EXPECT_EQ(value_of(inv.call("voice_key_clear", json::object(), label)), nullptr);
}
