// Writing the bot's server into outside AI apps' settings, through the page command, with fake
// command lines on PATH; what is written is read back by Python's own json and tomllib.
#include <sys/stat.h>

#include "aiapps_env.h"
#include "platform/process.h"

namespace q::test {
namespace {

using nlohmann::json;

// The expected files start our block with this exact line, so the header's spelling is checked
// byte for byte.
const char* const kBlock = "[mcp_servers.quorins]\n";

// The Codex server entry as tomllib reads it, as compact JSON.
const char* const kTomlServer = R"PY(
import json, sys, tomllib
with open(sys.argv[1], 'rb') as f:
    doc = tomllib.load(f)
print(json.dumps(doc['mcp_servers']['quorins'], sort_keys=True, separators=(',', ':')))
)PY";
// The whole file as Python's json reads it, compact with sorted keys.
const char* const kJsonDoc = R"PY(
import json, sys
with open(sys.argv[1], encoding='utf-8') as f:
    print(json.dumps(json.load(f), sort_keys=True, ensure_ascii=False))
)PY";

// nlohmann keeps object keys sorted and dump() adds no spaces, giving
// {"args":["mcp"],"command":"..."}. The script in kTomlServer prints the same shape through
// sort_keys and its separators, so the two can be compared as text.
std::string server_json(const std::string& exe) {
  return json{{"args", {"mcp"}}, {"command", exe}}.dump();
}

TEST_F(AiAppsEnv, CodexTableIsReplacedAtTheEnd) {
  install("codex");
  const fs::path toml = home / ".codex" / "config.toml";
  // `after` is the text expected ahead of our block, with its blank line. For example, "model =
  // \"o3\"\n" gains one line feed. The old block in the middle goes together with its "# mine"
  // comment and its env subtable, up to the next foreign header, [profiles.a]. CRLF line ends come
  // out as LF.
  struct Case {
    std::string name, before, after;
  } cases[] = {
      {"new file", "", ""},
      {"before others", "model = \"o3\"\n", "model = \"o3\"\n\n"},
      {"old block in the middle",
       "model = \"o3\"\n\n[mcp_servers.quorins]\ncommand = \"old\"\n# mine\n\n[mcp_servers.quorins.env]\nA = \"1\"\n"
       "[profiles.a]\nx = 1\n\n[mcp_servers.other]\ncommand = \"o\"\n",
       "model = \"o3\"\n\n[profiles.a]\nx = 1\n\n[mcp_servers.other]\ncommand = \"o\"\n\n"},
      {"windows line ends, padded header", "a = 1\r\n  [mcp_servers.quorins]  \r\ncommand = \"x\"\r\n[b]\r\nc = 2\r\n",
       "a = 1\n[b]\nc = 2\n\n"},
      {"one character", "\n", "\n\n"},
      {"a look-alike stays", "[mcp_servers.quorinsx]\ncommand = \"y\"\n", "[mcp_servers.quorinsx]\ncommand = \"y\"\n\n"},
  };
  // The path is quoted as a JSON string, which a TOML basic string reads the same way for
  // backslashes and quotes.
  const std::string block = std::string(kBlock) + "command = " + json(exe).dump() + "\nargs = [\"mcp\"]\n";
  for (const auto& c : cases) {
    // The folder goes too, so nothing carries over from the case before and connect has to make
    // .codex itself when the case writes no file.
    fs::remove_all(home / ".codex");
    // An empty `before` means no file at all, not an empty one; the case with a single line feed
    // covers the nearly empty file.
    if (!c.before.empty()) spit(toml, c.before);
    // The second round meets the block written by the first. It must replace it without adding
    // another block or one more blank line.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(connect("codex"), "Connected! New Codex chats can use your bot.") << c.name;
      EXPECT_EQ(slurp(toml), c.after + block) << c.name << " round " << round;
    }
    // The byte comparison fixes the layout, while this one shows that a real TOML reader finds the
    // entry. The line feed is the one Python's print adds.
    EXPECT_EQ(python(kTomlServer, toml), server_json(exe) + "\n") << c.name;
  }
}

TEST_F(AiAppsEnv, CodexHomeIsMadeWhenCodexAnswers) {
  install("codex");
  // Two folder levels are missing here, and the config read back below can exist only if connect
  // made both.
  const fs::path codex_home = home / "not" / "yet";
  ::setenv("CODEX_HOME", codex_home.c_str(), 1);
  EXPECT_EQ(connect("codex"), "Connected! New Codex chats can use your bot.");
  // Each run is logged as "--" followed by its arguments in brackets, so this stands for exactly
  // one run, with --version.
  EXPECT_EQ(log("codex"), "--\n[--version]\n");
  EXPECT_EQ(python(kTomlServer, codex_home / "config.toml"), server_json(exe) + "\n");
  ::unsetenv("CODEX_HOME");

  // Both signs of Codex have to go, the command and the folder, before it counts as missing.
  fs::remove_all(bin / "codex");
  fs::remove_all(home / ".codex");
  EXPECT_EQ(connect("codex"), "FAIL: OpenAI Codex isn't on this computer.");
  // This fake codex is installed but must be treated like none at all.
  install("codex", 2);
  EXPECT_EQ(connect("codex"), "FAIL: OpenAI Codex isn't on this computer.");
  // A .codex folder is enough for Codex to be found, as AllNamesWhatWasConnected shows, so one
  // left behind by a failed connect would make the next one succeed.
  EXPECT_FALSE(fs::exists(home / ".codex"));
}

// A server given its settings in another form is Codex's to sort out: a second definition
// would make Codex refuse the whole file.
TEST_F(AiAppsEnv, CodexConfigThatDefinesTheServerOtherwiseIsLeftAlone) {
  // No codex command is installed in this test. The folder alone makes Codex count as present, so
  // the failures below come from the file's content.
  fs::create_directories(home / ".codex");
  const fs::path toml = home / ".codex" / "config.toml";
  // Most of these are other TOML spellings of the same server: inline table, dotted keys, quoted
  // or spaced header. The fourth names just another server, but TOML doesn't let a later header
  // extend an inline table, so our block would still spoil the file.
  const std::string cases[] = {
      "[mcp_servers]\nquorins = { command = \"q\", args = [\"mcp\"] }\n",
      "[mcp_servers]\nquorins.command = \"q\"\n",
      "mcp_servers.quorins.command = \"q\"\n",
      "mcp_servers = { other = { command = \"o\" } }\n",
      "[mcp_servers.\"quorins\"]\ncommand = \"q\"\n",
      "[ mcp_servers . quorins ]\ncommand = \"q\"\n",
      "[mcp_servers]\n'quorins' = { command = \"q\" }\n",
      "a = \"\xff\"\n",  // not UTF-8
  };
  for (const auto& before : cases) {
    spit(toml, before);
    ::chmod(toml.c_str(), 0640);
    EXPECT_EQ(connect("codex"), "FAIL: OpenAI Codex: its settings file can't be read, so I left it alone.") << before;
    EXPECT_EQ(slurp(toml), before);
  }
  // Other servers written those ways are no reason to stop.
  spit(toml, "[mcp_servers]\nother = { command = \"o\" }\n");
  // Here mcp_servers is an ordinary table without quorins in it, so a [mcp_servers.quorins] header
  // after it is valid TOML.
  EXPECT_EQ(connect("codex"), "Connected! New Codex chats can use your bot.");
  EXPECT_EQ(python(kTomlServer, toml), server_json(exe) + "\n");
}

TEST_F(AiAppsEnv, JsonSettingsMergeOrStayAsTheyWere) {
  fs::create_directories(home / ".gemini");
  const fs::path file = home / ".gemini" / "settings.json";
  // The expected entry in full. An old entry is replaced and not merged, which is why the "env" of
  // the third case is gone afterwards.
  const json mine = {{"args", {"mcp"}}, {"command", exe}};
  // Blank text counts as an empty object, and a "mcpServers" that isn't an object is replaced by
  // one. A top level that is no object, a trailing comma, a comment, a cut-off text or bad UTF-8
  // leaves the file alone.
  struct Case {
    std::string before;
    std::optional<json> after;  // none: left alone, byte for byte
  } cases[] = {
      {" \n\t", json{{"mcpServers", {{"quorins", mine}}}}},
      {"\xEF\xBB\xBF{\"theme\":\"Dark\"}", json{{"mcpServers", {{"quorins", mine}}}, {"theme", "Dark"}}},
      {R"({"mcpServers":{"other":{"command":"o"},"quorins":{"command":"old","env":{}}},"z":[1,2.5,"é"]})",
       json{{"mcpServers", {{"other", {{"command", "o"}}}, {"quorins", mine}}}, {"z", {1, 2.5, "é"}}}},
      {R"({"mcpServers":"none"})", json{{"mcpServers", {{"quorins", mine}}}}},
      {"[1,2]", std::nullopt},
      {"\"text\"", std::nullopt},
      {"{\"a\":1,}", std::nullopt},
      {"{\n  // mine\n  \"a\": 1\n}", std::nullopt},
      {"{\"a\":", std::nullopt},
      {"{\"a\":\"\xff\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    spit(file, c.before);
    ::chmod(file.c_str(), 0600);
    const std::string got = connect("gemini");
    if (c.after) {
      EXPECT_EQ(got, "Connected! New Gemini CLI chats can use your bot.") << c.before;
      // Parsing both sides leaves key order and spacing out of the comparison. Python's json
      // refuses text that starts with a byte order mark, so the second case also shows that the
      // mark was dropped.
      EXPECT_EQ(json::parse(python(kJsonDoc, file)), *c.after) << c.before;
    } else {
      EXPECT_EQ(got, "FAIL: Gemini CLI: its settings file looks broken, so I left it alone.") << c.before;
      EXPECT_EQ(slurp(file), c.before);
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Checked in both branches: a rewritten file must keep its owner-only mode. The mask strips
    // the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << c.before;
  }
}

TEST_F(AiAppsEnv, ClaudeCodeGoesThroughItsCommandLine) {
  install("claude");
  EXPECT_EQ(connect("claude-code"), "Connected! New Claude Code chats can use your bot.");
  // The order matters: the user-scope entry is removed first, then added. The bare [--] ends the
  // options of claude, so the path and "mcp" after it are taken as the server's command.
  EXPECT_EQ(log("claude"),
            "--\n[mcp]\n[remove]\n[--scope]\n[user]\n[quorins]\n"
            "--\n[mcp]\n[add]\n[--scope]\n[user]\n[quorins]\n[--]\n[" + exe + "]\n[mcp]\n");
  // A claude that is present but doesn't work gets the same answer as the missing one below.
  install("claude", 1);
  EXPECT_EQ(connect("claude-code"), "FAIL: Claude Code isn't on this computer.");
  fs::remove(bin / "claude");
  EXPECT_EQ(connect("claude-code"), "FAIL: Claude Code isn't on this computer.");
}

// A claude that never ends is ended with what it started, and counts as not there.
TEST_F(AiAppsEnv, HangingClaudeIsEndedWithItsChildren) {
  install("claude");
  spit(fake / "claude.hang", "");
  EXPECT_EQ(connect("claude-code"), "FAIL: Claude Code isn't on this computer.");
  // Both runs (remove, add) were started and ended.
  EXPECT_EQ(log("claude").find("[add]") != std::string::npos, true);
  // This process belongs to what the fake claude started, so its end shows that more than the
  // direct child was stopped.
  const long sleeper = std::stol(slurp(fake / "claude.pid"));
  // The end of a killed process may show a little late, so this looks up to 100 times, 20 ms
  // apart, about two seconds in all.
  for (int i = 0; i < 100 && !platform::process_ended(sleeper); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(platform::process_ended(sleeper));
  // Pins the limit for a command line; changing it means changing this line too.
  EXPECT_EQ(aiapps::kCliLimit, std::chrono::seconds(30));
}

TEST_F(AiAppsEnv, AllNamesWhatWasConnected) {
  // Claude Desktop's settings are looked for below XDG_CONFIG_HOME, so the test points it into its
  // own home.
  const fs::path xdg = home / "xdg";
  ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  EXPECT_EQ(connect("all"), "FAIL: I didn't find Claude, Gemini or Codex here. For any other AI app, use Copy setup.");

  // Empty folders are enough for both apps to be found; neither has a command installed here.
  fs::create_directories(xdg / "Claude");
  fs::create_directories(home / ".codex");
  EXPECT_EQ(connect("all"), "Connected to Claude Desktop and OpenAI Codex! Reopen Claude Desktop to use it there.");
  // The whole document is compared: a settings file made from nothing holds our server and nothing
  // else.
  EXPECT_EQ(json::parse(python(kJsonDoc, xdg / "Claude" / "claude_desktop_config.json")),
            json({{"mcpServers", {{"quorins", {{"args", {"mcp"}}, {"command", exe}}}}}}));

  fs::remove_all(xdg / "Claude");
  fs::remove_all(home / ".codex");
  fs::create_directories(home / ".gemini");
  // The sentence about reopening belongs to Claude Desktop and must be missing when that app
  // wasn't connected.
  EXPECT_EQ(connect("all"), "Connected to Gemini CLI!");

  // With four apps found, the names come in a fixed order, joined by commas and a last "and".
  install("claude");
  fs::create_directories(xdg / "Claude");
  fs::create_directories(home / ".codex");
  EXPECT_EQ(connect("all"),
            "Connected to Claude Code, Claude Desktop, Gemini CLI and OpenAI Codex! Reopen Claude Desktop to use it "
            "there.");

  // Agent names are case-sensitive. "cursor" is refused although ai_apps lists it, since its entry
  // there is joined by pasting.
  EXPECT_EQ(connect("All"), "FAIL: Unknown agent.");
  EXPECT_EQ(connect("cursor"), "FAIL: Unknown agent.");
  EXPECT_EQ(connect("claude-desktop"), "Connected! Quit and reopen Claude Desktop to use your bot.");
  // A call without its agent must fail, not fall back to "all".
  EXPECT_TRUE(is_fail(inv.call("connect_agent", json::object())));
}

TEST(AgentSetup, SetupAndNoteCarryThePathAsJson) {
  // Backslashes, a space and quotes in one path: each backslash and each quote needs escaping in
  // JSON.
  const std::string exe = "C:\\Apps\\Quo \"rins\"\\quorins.exe";
  const std::string setup = aiapps::agent_setup_text(exe);
  // The text is compared exactly, with an indent of two spaces and sorted keys, so "args" comes
  // before "command".
  EXPECT_EQ(setup,
            "{\n  \"mcpServers\": {\n    \"quorins\": {\n      \"args\": [\n        \"mcp\"\n      ],\n"
            "      \"command\": \"C:\\\\Apps\\\\Quo \\\"rins\\\"\\\\quorins.exe\"\n    }\n  }\n}");
  // Reading the text back has to give the unescaped path again.
  EXPECT_EQ(json::parse(setup)["mcpServers"]["quorins"]["command"], exe);
  // The note quotes the path as JSON as well; otherwise the quote inside it would seem to end the
  // command early.
  EXPECT_EQ(aiapps::connect_note(exe),
            "Please connect Quorins (my desktop robot) to you as an MCP server. It's a local stdio server named "
            "\"quorins\": command \"C:\\\\Apps\\\\Quo \\\"rins\\\"\\\\quorins.exe\", args [\"mcp\"]. Add it to your MCP "
            "settings, leave everything else as it is, then tell me if I need to start a new chat to use it.");
}

TEST(AgentSetup, NoClipboardIsSaid) {
  Invoker inv;
  aiapps::register_aiapps_commands(inv.dispatcher);
  // Both commands must report a failed copy as a failure, so that the page doesn't claim the text
  // is on the clipboard.
  EXPECT_EQ(fail_text(inv.call("copy_agent_setup", json::object())), "Couldn't copy on this computer.");
  EXPECT_EQ(fail_text(inv.call("copy_connect_note", json::object())), "Couldn't copy on this computer.");
}

}  // namespace
}  // namespace q::test
