/*
 * Checks how command-line words become a tool call, a request for the tool list or a JSON error,
 * and which first words select each mode. The first word names the tool; the remaining words are
 * joined or listed under the argument that tool expects, unless they form a JSON object. These
 * tests only look at the returned request, so no app is needed.
 */
#include <gtest/gtest.h>

#include "mcp/cli.h"
#include "mcp/mcp.h"

using nlohmann::json;
using namespace q::mcp;

TEST(CliRequest, WordsAndJsonToArguments) {
  // "--urgent" is picked out wherever it stands, but only in that exact spelling: "--Urgent" stays
  // text. For "toy" the first word is the kind, "ball" when there is none, and the rest is the
  // text. The split JSON row joins with spaces to {"text": "split words"} after two leading
  // blanks, which don't stop it from being read as JSON.
  struct Case {
    std::vector<std::string> args;
    // nlohmann::json keeps object keys sorted, so these strings list keys alphabetically whatever
    // order the input had.
    std::string sent;  // the call's "arguments", compact
  } cases[] = {
      {{"say", "Your", "build", "finished", "--urgent"}, R"({"text":"Your build finished","urgent":true})"},
      {{"say", "--urgent", "Your", "build", "finished"}, R"({"text":"Your build finished","urgent":true})"},
      {{"say", "Your", "--urgent", "build"}, R"({"text":"Your build","urgent":true})"},
      {{"say", "--Urgent"}, R"({"text":"--Urgent"})"},
      {{"say"}, R"({"text":""})"},
      {{"ask", "Deploy", "now?"}, R"({"question":"Deploy now?"})"},
      {{"show", "a", "b"}, R"({"text":"a b"})"},
      {{"act", "wave", "dance"}, R"({"actions":["wave","dance"]})"},
      {{"act"}, R"({"actions":[]})"},
      {{"toy"}, R"({"kind":"ball","text":""})"},
      {{"toy", "gift", "well", "done"}, R"({"kind":"gift","text":"well done"})"},
      {{"send_file", "/home/me/My", "Report.pdf"}, R"({"path":"/home/me/My Report.pdf"})"},
      {{"send_picture", "/p.png"}, R"({"path":"/p.png"})"},
      {{"status", "ignored", "words"}, R"({})"},
      {{"voice_clip"}, R"({})"},
      // JSON arguments go as they are; "--urgent" is added to them, replacing a given value.
      {{"ask", R"({"question":"Ship it?","choices":["Yes","Later"]})"},
       R"({"choices":["Yes","Later"],"question":"Ship it?"})"},
      {{"ask", R"({"question":"Ship it?","urgent":false})", "--urgent"}, R"({"question":"Ship it?","urgent":true})"},
      {{"say", "  {\"text\":", "\"split", "words\"}"}, R"({"text":"split words"})"},
      {{"voice_clip", R"({"bot":"pip","text":"hi","path":"/tmp/a.mp3"})"},
       R"({"bot":"pip","path":"/tmp/a.mp3","text":"hi"})"},
  };
  for (const auto& c : cases) {
    const CliRequest r = cli_request(c.args);
    ASSERT_EQ(r.kind, CliRequest::Call) << c.args[0];
    EXPECT_EQ(r.call["name"], c.args[0]);
    EXPECT_EQ(r.call["arguments"].dump(), c.sent) << c.args[0] << " " << c.sent;
    EXPECT_FALSE(r.call["arguments"].contains("_client"));
  }
}

TEST(CliRequest, ToolsAndBadJson) {
  EXPECT_EQ(cli_request({"tools"}).kind, CliRequest::ListTools);
  EXPECT_EQ(cli_request({"tools", "extra"}).kind, CliRequest::ListTools);
  // Once the joined words start with a brace, a parse failure is an error and does not fall back
  // to plain text. The 5000 open braces check that deep nesting ends the same way.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"ask", R"({"question":)"},
           {"ask", R"({"question":"x")"},
           {"say", "{", "not", "json}"},
           {"say", "\t{}}"},
           {"say", std::string(5000, '{')},
       })
    EXPECT_EQ(cli_request(args).kind, CliRequest::BadJson) << args[1].substr(0, 40);
  // Text that only begins with a brace after other text is words, not JSON.
  EXPECT_EQ(cli_request({"say", "hi", "{"}).call["arguments"]["text"], "hi {");
}

TEST(CliRequest, ModeWords) {
  EXPECT_TRUE(is_mcp_mode("mcp"));
  EXPECT_FALSE(is_mcp_mode("MCP"));
  EXPECT_TRUE(is_tool_mode("tools"));
  EXPECT_TRUE(is_tool_mode("list_devices"));
  // The two modes don't overlap: "mcp" is not a tool word, and neither is an option or a link.
  EXPECT_FALSE(is_tool_mode("mcp"));
  EXPECT_FALSE(is_tool_mode("--startup"));
  EXPECT_FALSE(is_tool_mode("quorins:meet/x"));
}
