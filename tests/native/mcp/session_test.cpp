#include <gtest/gtest.h>

#include "mcp/client.h"
#include "mcp/server.h"

using nlohmann::json;
using namespace q::mcp;

namespace {

// A session whose tool calls answer at once with the call they got, and whose spawned work
// waits until the test runs it, so the order of replies is the test's to choose.
struct Harness {
  std::vector<json> out;
  std::vector<std::string> hellos;
  std::vector<std::function<void()>> pending;
  bool threads_left = true;
  McpSession session{McpSession::Hooks{
      [this](const json& r) { out.push_back(r); },
      [](const json& call) { return json{{"got", call}}; },
      [this](const std::string& c) { hellos.push_back(c); },
      [this](std::function<void()> f) {
        if (!threads_left) return false;
        pending.push_back(std::move(f));
        return true;
      },
  }};
  void run_pending() {
    auto p = std::move(pending);
    pending.clear();
    for (auto& f : p) f();
  }
  void init(const json& client_info) {
    session.handle_line(json{{"id", 0}, {"method", "initialize"}, {"params", {{"clientInfo", client_info}}}}.dump());
    out.clear();
  }
};

}  // namespace

TEST(McpSession, InitializeAnswers) {
  struct Case {
    json params;
    json version;
  } cases[] = {
      {{{"protocolVersion", "2025-03-26"}}, "2025-03-26"},
      {{{"protocolVersion", "2024-11-05"}}, "2024-11-05"},
      {{{"protocolVersion", "2025-06-18"}}, "2025-06-18"},
      // Versions this server does not speak get the newest one it does.
      {{{"protocolVersion", "1999-01-01"}}, "2025-06-18"},
      {{{"protocolVersion", "2099-12-31"}}, "2025-06-18"},
      {{{"protocolVersion", ""}}, "2025-06-18"},
      {{{"protocolVersion", std::string(1 << 20, '2')}}, "2025-06-18"},
      {{{"protocolVersion", 5}}, "2025-06-18"},
      {json::object(), "2025-06-18"},
      {nullptr, "2025-06-18"},
  };
  for (const auto& c : cases) {
    Harness h;
    json msg = {{"id", "a"}, {"method", "initialize"}};
    if (!c.params.is_null()) msg["params"] = c.params;
    h.session.handle_line(msg.dump());
    ASSERT_EQ(h.out.size(), 1u);
    const json& r = h.out[0];
    EXPECT_EQ(r["id"], "a");
    EXPECT_EQ(r["jsonrpc"], "2.0");
    EXPECT_EQ(r["result"]["protocolVersion"], c.version);
    EXPECT_EQ(r["result"]["capabilities"].dump(), R"({"tools":{}})");
    EXPECT_EQ(r["result"]["serverInfo"].dump(), R"({"name":"quorins","title":"Quorins","version":"0.9.26"})");
    EXPECT_EQ(r["result"]["instructions"], kInstructions);
  }
}

TEST(McpSession, ClientNameAndHello) {
  const std::string hundred(100, 'x');
  const std::string wide = std::string(70, 'a') + "\u00e9";
  struct Case {
    json info;
    std::string name;
  } cases[] = {
      {{{"name", "claude-code"}, {"title", "Claude Code"}}, "Claude Code"},
      {{{"name", "codex"}}, "codex"},
      {{{"name", "codex"}, {"title", 5}}, "codex"},
      {{{"version", "1"}}, ""},
      {"not an object", ""},
      {{{"name", hundred}}, std::string(60, 'x')},
      {{{"name", std::string(59, 'b') + "\u00e9\u00e9"}}, std::string(59, 'b') + "\u00e9"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.init(c.info);
    EXPECT_EQ(h.session.client_name(), c.name);
    h.session.handle_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_TRUE(h.out.empty());
    if (c.name.empty()) EXPECT_TRUE(h.hellos.empty());
    else EXPECT_EQ(h.hellos, std::vector<std::string>{c.name});
  }
  // A second initialize replaces the name.
  Harness h;
  h.init({{"name", "first"}});
  h.init({{"version", "2"}});
  EXPECT_EQ(h.session.client_name(), "");
}

TEST(McpSession, ClientGoesIntoToolArguments) {
  struct Case {
    std::string params;  // as sent
    std::string forwarded;
  } cases[] = {
      {R"({"name":"say","arguments":{"text":"hi"}})", R"({"arguments":{"_client":"T","text":"hi"},"name":"say"})"},
      {R"({"name":"say","arguments":{"_client":"fake"}})", R"({"arguments":{"_client":"T"},"name":"say"})"},
      {R"({"name":"say","arguments":5})", R"({"arguments":{"_client":"T"},"name":"say"})"},
      {R"({"name":"say","arguments":null})", R"({"arguments":{"_client":"T"},"name":"say"})"},
      {R"({"name":"status"})", R"({"arguments":{"_client":"T"},"name":"status"})"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.init({{"title", "T"}});
    h.session.handle_line(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":)" + c.params + "}");
    EXPECT_TRUE(h.out.empty());  // answered from its own thread
    h.run_pending();
    ASSERT_EQ(h.out.size(), 1u);
    EXPECT_EQ(h.out[0]["id"], 9);
    EXPECT_EQ(h.out[0]["result"]["got"].dump(), c.forwarded) << c.params;
  }
  // Without initialize the arguments go unchanged.
  Harness h;
  h.session.handle_line(R"({"id":1,"method":"tools/call","params":{"name":"say","arguments":5}})");
  h.run_pending();
  EXPECT_EQ(h.out.at(0)["result"]["got"].dump(), R"({"arguments":5,"name":"say"})");
}

TEST(McpSession, RepliesInTheOrderCallsFinish) {
  Harness h;
  h.session.handle_line(R"({"id":"ask","method":"tools/call","params":{"name":"ask"}})");
  h.session.handle_line(R"({"id":"say","method":"tools/call","params":{"name":"say"}})");
  ASSERT_EQ(h.pending.size(), 2u);
  h.session.handle_line(R"({"id":"p","method":"ping"})");  // the loop is never held up
  h.pending[1]();
  h.pending[0]();
  ASSERT_EQ(h.out.size(), 3u);
  EXPECT_EQ(h.out[0]["id"], "p");
  EXPECT_EQ(h.out[1]["id"], "say");
  EXPECT_EQ(h.out[2]["id"], "ask");
}

// Every line that could be a request is answered: lines that do not read as JSON get the
// parse error, under the request's id when the line shows one (else null).
TEST(McpSession, OnlyWhatTheProtocolAsks) {
  const auto parse_error = [](const char* id) {
    return std::string(R"({"error":{"code":-32700,"message":"Parse error"},"id":)") + id + R"(,"jsonrpc":"2.0"})";
  };
  struct Case {
    std::string line;
    std::string reply;  // empty: no reply
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":[1,{"b":2,"a":1}],"method":"ping"})", R"({"id":[1,{"a":1,"b":2}],"jsonrpc":"2.0","result":{}})"},
      {R"({"id":1.5,"method":"ping"})", R"({"id":1.5,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":3,"method":"resources/list"})",
       R"({"error":{"code":-32601,"message":"Unknown method"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id":3,"method":"prompts/list","jsonrpc":"1.0"})",
       R"({"error":{"code":-32601,"message":"Unknown method"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id":4})", R"({"error":{"code":-32601,"message":"Unknown method"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"id":4,"method":7})", R"({"error":{"code":-32601,"message":"Unknown method"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"method":"resources/list"})", ""},
      {R"({"method":"ping"})", ""},
      {R"({"method":"notifications/cancelled","params":{"requestId":1}})", ""},
      {R"([{"id":1,"method":"ping"}])", ""},
      {R"("ping")", ""},
      {R"(42)", ""},
      {"", ""},
      {" \t\r", ""},
      {"garbage", parse_error("null")},
      {R"({"id":1,"method":"ping")", parse_error("1")},
      {R"({"method":"tools/call","params":{"id":2},"id":"x-1")", parse_error("\"x-1\"")},
      {"{\"id\":1,\"method\":\"p\xffing\"}", parse_error("1")},
      {std::string(100000, '['), parse_error("null")},
      {R"({"method":"notifications/initialized")", parse_error("null")},
      // The parser would stop at a NUL byte and take the rest for the end.
      {std::string("{\"id\":1,\"method\":\"ping\"}\0junk", 29), parse_error("1")},
      {std::string("{\"id\":1,\"method\":\"ping\"}\0", 25), parse_error("1")},
      // A lone surrogate escape (text cut inside an emoji) reads as U+FFFD.
      {R"({"id":8,"method":"ping","params":{"x":"\ud83d"}})", R"({"id":8,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":"\udc00","method":"ping"})", "{\"id\":\"\uFFFD\",\"jsonrpc\":\"2.0\",\"result\":{}}"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.session.handle_line(c.line);
    if (c.reply.empty()) {
      EXPECT_TRUE(h.out.empty()) << c.line.substr(0, 60);
    } else {
      ASSERT_EQ(h.out.size(), 1u) << c.line;
      EXPECT_EQ(h.out[0].dump(), c.reply);
    }
    EXPECT_TRUE(h.pending.empty());
  }
}

// A call whose text was cut inside an emoji goes to the app with U+FFFD in its place; a line
// too long to read is answered with the limit, under its id.
TEST(McpSession, CutEmojiAndLinesTooLong) {
  Harness h;
  h.init({{"title", "T"}});
  h.session.handle_line(R"({"id":4,"method":"tools/call","params":{"name":"say","arguments":{"text":"cut \ud83d"}}})");
  h.run_pending();
  ASSERT_EQ(h.out.size(), 1u);
  EXPECT_EQ(h.out[0]["id"], 4);
  EXPECT_EQ(h.out[0]["result"]["got"]["arguments"], json({{"_client", "T"}, {"text", "cut \uFFFD"}}));
  h.out.clear();
  h.session.too_long(json("call-9"));
  h.session.too_long(std::nullopt);
  ASSERT_EQ(h.out.size(), 2u);
  EXPECT_EQ(h.out[0].dump(),
            R"({"error":{"code":-32600,"message":"That message is too long: one line may be at most 16 MiB."},"id":"call-9","jsonrpc":"2.0"})");
  EXPECT_TRUE(h.out[1]["id"].is_null());
  EXPECT_EQ(h.out[1]["error"]["message"], kTooLongMessage);
  EXPECT_TRUE(h.pending.empty());
}

TEST(McpSession, InitializedWithAnIdGreetsAndGetsTheError) {
  Harness h;
  h.init({{"name", "agent"}});
  h.session.handle_line(R"({"id":5,"method":"notifications/initialized"})");
  EXPECT_EQ(h.hellos, std::vector<std::string>{"agent"});
  ASSERT_EQ(h.out.size(), 1u);
  EXPECT_EQ(h.out[0]["error"]["code"], -32601);
}

TEST(McpSession, CallWithParamsThatAreNoCall) {
  Harness h;
  h.session.handle_line(R"({"id":2,"method":"tools/call","params":"say"})");
  h.run_pending();
  ASSERT_EQ(h.out.size(), 1u);
  EXPECT_EQ(h.out[0]["result"]["isError"], true);
  EXPECT_FALSE(h.out[0].contains("error"));
}

// Agents get the tools of the list and nothing else: the channel's own commands ("here",
// "meet") stay with the app's second processes and never reach the app from here.
TEST(McpSession, UnknownToolsNeverReachTheApp) {
  struct Case {
    std::string params;
    std::string text;
  } cases[] = {
      {R"({"name":"meet","arguments":{"link":"quorins://friend/AB12CD"}})", "Unknown tool: meet"},
      {R"({"name":"here"})", "Unknown tool: here"},
      {R"({"name":"hello","arguments":{}})", "Unknown tool: hello"},
      {R"({"name":"addon.files.send","arguments":{"path":"/etc/passwd"}})", "Unknown tool: addon.files.send"},
      {R"({"name":"SAY"})", "Unknown tool: SAY"},
      {R"({"name":5})", "Unknown tool: "},
      {R"({"arguments":{}})", "Unknown tool: "},
      {R"(null)", "Unknown tool: "},
      {R"({"name":")" + std::string(100, 'n') + R"("})", "Unknown tool: " + std::string(60, 'n')},
  };
  for (const auto& c : cases) {
    Harness h;
    h.init({{"title", "T"}});
    h.session.handle_line(R"({"id":3,"method":"tools/call","params":)" + c.params + "}");
    EXPECT_TRUE(h.pending.empty()) << c.params;
    ASSERT_EQ(h.out.size(), 1u) << c.params;
    EXPECT_EQ(h.out[0].dump(),
              json({{"id", 3}, {"jsonrpc", "2.0"}, {"result", make_tool_result(c.text, true)}}).dump());
  }
}

// With no thread to be had, the call is answered as failed and reading goes on.
TEST(McpSession, NoThreadForACall) {
  Harness h;
  h.threads_left = false;
  h.session.handle_line(R"({"id":1,"method":"tools/call","params":{"name":"ask"}})");
  h.session.handle_line(R"({"id":2,"method":"ping"})");
  ASSERT_EQ(h.out.size(), 2u);
  EXPECT_EQ(h.out[0]["id"], 1);
  EXPECT_EQ(h.out[0]["result"]["isError"], true);
  EXPECT_EQ(h.out[0]["result"]["content"][0]["text"],
            "Quorins couldn't take that call just now. Try again in a moment.");
  EXPECT_EQ(h.out[1]["id"], 2);
}
