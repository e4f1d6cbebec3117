/*
 * Sends `local_ai` commands through a dispatcher to test model servers on loopback, and checks
 * which requests get out, how they look on the wire and what the caller hears when one fails. The
 * tests start a server on a fixed port, make their calls and then read the server's own log with
 * take(). That log tells a refusal apart from a request that was sent and failed, so both the
 * reply and the log are checked.
 */
#include <gtest/gtest.h>

#include "brains/brains.h"
#include "brains_env.h"

using namespace q::test;

namespace {

struct LocalAi : ::testing::Test {
  Invoker inv;
  void SetUp() override { q::brains::register_brain_commands(inv.dispatcher); }
  // A null body leaves the key out of the arguments, while an empty string is still put in; the
  // tests rely on that difference to get a GET or a POST. The port is json rather than int so that
  // a wrongly typed one can be passed.
  q::shell::Reply ai(json port, const std::string& path, json body = nullptr) {
    json args = {{"port", port}, {"path", path}};
    if (!body.is_null()) args["body"] = body;
    return inv.call("local_ai", args);
  }
};

}  // namespace

TEST_F(LocalAi, OnlyFixedPortsAndExactPathsAreReached) {
  RUN_IN_PRIVATE_NET();
  ModelServer ollama(11434);
  ModelServer other(3000);
  ASSERT_EQ(ollama.port(), 11434);
  ASSERT_EQ(other.port(), 3000);

  // "/openai/models" does get through on 11434 in the failure test below, so ports 0 and 5273 are
  // what is refused there. Likewise 3000 has a listener, but not for "/api/tags": port and path
  // are judged as a pair.
  const std::pair<int, std::string> refused[] = {
      {11434, "/api/tags/"}, {11434, "/API/TAGS"},     {11434, "/api/tags?x=1"}, {11434, ""},
      {11434, "/"},          {11434, "/__test/log"},   {11434, "/api/../api/tags"}, {3000, "/api/tags"},
      {0, "/api/tags"},      {0, "/openai/models"},    {5273, "/openai/models"},
  };
  for (const auto& [port, path] : refused) {
    EXPECT_EQ(fail_text(ai(port, path)), "not allowed") << port << " " << path;
    // A body turns the request into a POST, which must not open a way round the list.
    EXPECT_EQ(fail_text(ai(port, path, "{}")), "not allowed") << port << " " << path;
  }
  // The reply alone would not prove that nothing was sent; the empty logs do.
  EXPECT_TRUE(ollama.take().empty());
  EXPECT_TRUE(other.take().empty());
  // A port that is not a 16-bit number is the dispatcher's argument error, not a request.
  EXPECT_NE(fail_text(ai("11434", "/api/tags")).find("invalid args `port`"), std::string::npos);
  // 70000 is past 65535, while the 0 in the table above fits in 16 bits and so gets as far as "not
  // allowed".
  EXPECT_NE(fail_text(ai(70000, "/api/tags")).find("invalid args `port`"), std::string::npos);

  // No body: a GET, answered as the body's text.
  auto r = ai(11434, "/api/tags");
  ASSERT_FALSE(is_fail(r)) << fail_text(r);
  // The value is a string holding JSON text, so it has to be parsed once more.
  const json tags = json::parse(value_of(r).get<std::string>());
  EXPECT_EQ(tags["models"][0]["name"], "qwen3:4b");
  // A body, also an empty one: a JSON POST with the text sent unchanged.
  const std::string chat = R"({"model":"qwen3:4b","messages":[{"role":"user","content":"hi \u00e9"}],"stream":false})";
  r = ai(11434, "/api/chat", chat);
  ASSERT_FALSE(is_fail(r)) << fail_text(r);
  EXPECT_TRUE(json::parse(value_of(r).get<std::string>())["message"]["content"].is_string());
  // The 400 comes from the server, so this request was sent and is the third one in the log.
  r = ai(11434, "/api/embed", "");
  EXPECT_NE(fail_text(r).find("400"), std::string::npos) << fail_text(r);

  const auto seen = ollama.take();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0]["method"], "GET");
  EXPECT_EQ(seen[0]["path"], "/api/tags");
  EXPECT_EQ(seen[0]["body"], "");
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(seen[i]["method"], "POST");
    bool typed = false;
    // Name and value are compared exactly: a charset after the type would not match.
    for (const auto& h : seen[i]["headers"])
      typed |= h[0] == "Content-Type" && h[1] == "application/json";
    EXPECT_TRUE(typed) << seen[i].dump();
  }
  EXPECT_EQ(seen[1]["body"], chat);
  EXPECT_EQ(seen[2]["path"], "/api/embed");
  EXPECT_EQ(seen[2]["body"], "");
}

// Error statuses, redirects, oversize and slow answers and a cut answer all fail with the
// client's own text, each after one request.
TEST_F(LocalAi, FailuresAreTheClientsTexts) {
  RUN_IN_PRIVATE_NET();
  // The redirect points back at this same server, so following it would leave an extra "/api/chat"
  // in the log right after "/openai/models". The big answer is 11534336 bytes, 1 MiB over the
  // limit of 10485760.
  const json script = {{"faults",
                        {{"/api/tags", {{"status", 404}}},
                         {"/v1/models", {{"big", 11 * 1024 * 1024}}},
                         {"/api/v1/models", {{"stall", 4}}},
                         {"/openai/models", {{"status", 307}, {"location", "http://127.0.0.1:11434/api/chat"}}},
                         {"/api/chat", {{"cut", true}}}}}};
  ModelServer server(11434, {"--script", script.dump()});
  ASSERT_EQ(server.port(), 11434);

  const std::string not_found = fail_text(ai(11434, "/api/tags"));
  EXPECT_NE(not_found.find("404"), std::string::npos) << not_found;
  EXPECT_NE(not_found.find("http://127.0.0.1:11434/api/tags"), std::string::npos) << not_found;
  const std::string moved = fail_text(ai(11434, "/openai/models"));
  EXPECT_NE(moved.find("307"), std::string::npos) << moved;
  EXPECT_EQ(fail_text(ai(11434, "/v1/models")), "error reading response body: larger than 10485760 bytes");
  EXPECT_TRUE(is_fail(ai(11434, "/api/v1/models")));  // 4 s without an answer; a GET waits 3 s
  EXPECT_TRUE(is_fail(ai(11434, "/api/chat", R"({"model":"qwen3:4b","messages":[]})")));

  // One entry for each call, in call order; a retry would show up as a duplicate.
  std::vector<std::string> paths;
  for (const auto& s : server.take()) paths.push_back(s["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"/api/tags", "/openai/models", "/v1/models", "/api/v1/models", "/api/chat"}));
}

TEST_F(LocalAi, AProxyFromTheEnvironmentIsNeverUsed) {
  RUN_IN_PRIVATE_NET();
  ModelServer server(11434);
  ASSERT_EQ(server.port(), 11434);
  // Nothing listens on port 9: a request sent through this proxy could only fail.
  for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) setenv(v, "http://127.0.0.1:9", 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  auto r = ai(11434, "/api/tags");
  EXPECT_FALSE(is_fail(r)) << fail_text(r);
  r = ai(11434, "/v1/chat/completions", R"({"model":"qwen3:4b","messages":[{"role":"user","content":"hi"}]})");
  EXPECT_FALSE(is_fail(r)) << fail_text(r);
  EXPECT_EQ(server.take().size(), 2u);
}
