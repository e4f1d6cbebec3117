#include <gtest/gtest.h>

#include "support/fake_app.h"
#include "support/private_net.h"
#include "voice_env.h"
#include "voicekey/voicekey.h"

using namespace q::test;
using q::voicekey::register_voice_commands;

namespace {

// The server must sit on one of the fixed ports; the first free one is taken. The tests run in a
// private network, where no page of another test looks for a speech server on those ports.
const json kAllowedPorts = {8000, 8080, 2022, 9000, 10301};

struct LocalStt : ::testing::Test {
  Invoker inv;
  void SetUp() override { register_voice_commands(inv.dispatcher); }
  q::shell::Reply stt(int port, const std::string& path, json wav = nullptr, json model = nullptr) {
    json args = {{"port", port}, {"path", path}, {"model", model}};
    if (!wav.is_null()) args["wav"] = wav;
    return inv.call("local_stt", args);
  }
};

json bytes_json(const std::string& s) {
  json out = json::array();
  for (unsigned char c : s) out.push_back(c);
  return out;
}

}  // namespace

TEST_F(LocalStt, OnlyFixedPortsAndPathsAreReached) {
  RUN_IN_PRIVATE_NET();
  FakeServer server(json{{"ports", kAllowedPorts},
                         {"routes",
                          {{"/", {{"type", "text/html"}, {"body", "<html><p>whisper \xc3\xa9 server</p></html>"}}},
                           {"/v1/models", {{"status", 302}, {"headers", {{"Location", "/api/v1/models"}}},
                                           {"body", "see other"}}},
                           {"/api/v1/models", {{"status", 404}, {"body", "nope"}}},
                           {"/inference", {{"body_b64", b64encode("ok \xff\xfe")}}},
                           {"/v1/audio/transcriptions", {{"body", "{\"text\":\"heard\"}"}}},
                           {"/api/v1/audio/transcriptions", {{"body", "{\"text\":\"also\"}"}}}}}});
  if (server.port() == 0) GTEST_SKIP() << "every allowed port is taken on this computer";
  const int port = server.port();
  FakeServer other(json{{"default", {{"body", "x"}}}});
  ASSERT_GT(other.port(), 0);

  // Outside the lists: refused before any connection.
  const std::pair<int, std::string> refused[] = {
      {11434, "/"},          {other.port(), "/"},     {port, "/v1/chat/completions"}, {port, "/V1/models"},
      {port, "/v1/models/"}, {port, "/v1/models?x"}, {port, ""},                     {port, "//"},
      {port, "/inference/../v1/models"},
  };
  for (const auto& [p, path] : refused) {
    EXPECT_EQ(fail_text(stt(p, path)), "not allowed") << p << " " << path;
    EXPECT_EQ(fail_text(stt(p, path, bytes_json("RIFF"))), "not allowed") << p << " " << path;
  }
  EXPECT_TRUE(server.take().empty());
  EXPECT_TRUE(other.take().empty());

  // A GET answers the page as text.
  auto r = stt(port, "/");
  ASSERT_FALSE(is_fail(r)) << fail_text(r);
  EXPECT_EQ(value_of(r), "<html><p>whisper \xc3\xa9 server</p></html>");
  // A redirect is answered as it is, not followed.
  EXPECT_EQ(value_of(stt(port, "/v1/models")), "see other");
  // An error status and a body that is not UTF-8 are failures with the client's text.
  const auto status_text = fail_text(stt(port, "/api/v1/models"));
  EXPECT_NE(status_text.find("404"), std::string::npos) << status_text;
  EXPECT_TRUE(is_fail(stt(port, "/inference")));
  auto seen = server.take();
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& s : seen) EXPECT_EQ(s.method(), "GET");

  // Uploads: the optional model first, then the answer format, then the recording.
  const std::string wav = std::string("RIFF\0\0\r\n--x\r\n\xff", 15) + std::string(2000, 'w');
  r = stt(port, "/v1/audio/transcriptions", bytes_json(wav));
  ASSERT_FALSE(is_fail(r)) << fail_text(r);
  EXPECT_EQ(value_of(r), "{\"text\":\"heard\"}");
  r = stt(port, "/api/v1/audio/transcriptions", bytes_json(wav), "base.en");
  ASSERT_FALSE(is_fail(r)) << fail_text(r);
  EXPECT_EQ(value_of(r), "{\"text\":\"also\"}");
  seen = server.take();
  ASSERT_EQ(seen.size(), 2u);
  const std::vector<std::vector<std::pair<std::string, std::string>>> fields = {
      {{"response_format", "json"}}, {{"model", "base.en"}, {"response_format", "json"}}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].method(), "POST");
    EXPECT_EQ(seen[i].header("Content-Type"), "multipart/form-data; boundary=jzuwhoydffecmgslfcpw");
    EXPECT_EQ(seen[i].raw["defects"], json::array());
    const json& parts = seen[i].raw["parts"];
    ASSERT_EQ(parts.size(), fields[i].size() + 1);
    for (size_t f = 0; f < fields[i].size(); ++f) {
      EXPECT_EQ(parts[f]["name"], fields[i][f].first);
      EXPECT_EQ(b64decode(parts[f]["b64"]), fields[i][f].second);
    }
    EXPECT_EQ(parts.back()["name"], "file");
    EXPECT_EQ(parts.back()["filename"], "talk.wav");
    EXPECT_EQ(parts.back()["type"], "audio/wav");
    EXPECT_EQ(b64decode(parts.back()["b64"]), wav);
  }
}

// Limits: 2 s for a probe, 10 MiB of answer; and no proxy from the environment.
TEST_F(LocalStt, LimitsAndNoProxy) {
  RUN_IN_PRIVATE_NET();
  const size_t cap = 10 * 1024 * 1024;
  FakeServer server(json{{"ports", kAllowedPorts},
                         {"routes",
                          {{"/", {{"stall", 30}, {"body", "late"}}},
                           {"/v1/audio/transcriptions", {{"repeat", "a"}, {"size", cap + 1}}},
                           {"/api/v1/audio/transcriptions", {{"repeat", "b"}, {"size", cap}}},
                           {"/inference", {{"body", "fine"}}}}}});
  if (server.port() == 0) GTEST_SKIP() << "every allowed port is taken on this computer";
  const int port = server.port();

  // The size cap is checked on transcriptions (60 s limit), so a loaded machine cannot turn
  // it into a time-out; the probe's 2 s limit is checked with the stalled "/".
  EXPECT_TRUE(is_fail(stt(port, "/")));
  EXPECT_EQ(fail_text(stt(port, "/v1/audio/transcriptions", bytes_json("RIFF"))),
            "error reading response body: larger than 10485760 bytes");
  auto r = stt(port, "/api/v1/audio/transcriptions", bytes_json("RIFF"));
  ASSERT_FALSE(is_fail(r)) << fail_text(r);
  EXPECT_EQ(value_of(r).get<std::string>().size(), cap);

  FakeServer proxy(json{{"default", {{"status", 502}}}});
  ASSERT_GT(proxy.port(), 0);
  for (const char* v : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) setenv(v, proxy.base().c_str(), 1);
  unsetenv("NO_PROXY");
  unsetenv("no_proxy");
  r = stt(port, "/inference");
  for (const char* v : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) unsetenv(v);
  EXPECT_EQ(value_of(r), "fine");
  EXPECT_TRUE(proxy.take().empty());
  EXPECT_EQ(server.take().size(), 4u);
}
