// Random standard input for the MCP server: kept corpus cases, mutated, read in random pieces
// through the line reader and handled by a session whose tools only record what reaches them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mcp/server.h"
#include "mcp/tools.h"
#include "support/fuzz.h"

using nlohmann::json;
using namespace q::mcp;

namespace {

struct Piece {
  std::string text;  // without its line break
  bool ended;        // had "\n"
};

std::vector<Piece> split(const std::string& input) {
  std::vector<Piece> out;
  size_t at = 0;
  for (;;) {
    const size_t nl = input.find('\n', at);
    if (nl == std::string::npos) {
      if (at < input.size()) out.push_back({input.substr(at), false});
      return out;
    }
    out.push_back({input.substr(at, nl - at), true});
    at = nl + 1;
  }
}

std::string stripped(std::string s) {
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

}  // namespace

TEST(McpFuzz, LineReaderAndSession) {
  q::test::Fuzzer fuzz(q::test::load_corpus("mcp"));
  SCOPED_TRACE("QUORINS_FUZZ_SEED=" + std::to_string(fuzz.seed()));
  while (fuzz.more()) {
    std::string input;
    for (size_t i = 0, n = 1 + fuzz.below(4); i < n; ++i) input += fuzz.next();
    const size_t max_line = 16 + fuzz.below(8192);
    const size_t piece = 1 + fuzz.below(input.size() < 4096 && fuzz.below(2) ? 64 : 70000);

    // The reader gives every line up to the cap, never one past the cap plus one read, and the
    // lines in their order.
    size_t at = 0;
    LineReader reader(
        [&](char* buf, size_t size) -> long {
          const size_t n = std::min({piece, size, input.size() - at});
          std::memcpy(buf, input.data() + at, n);
          at += n;
          return static_cast<long>(n);
        },
        max_line);
    const auto want = split(input);
    size_t w = 0;
    std::vector<std::string> lines;
    std::string line;
    while (reader.next(line)) {
      while (w < want.size() && want[w].text.size() > max_line &&
             (want[w].text.size() > max_line + 65536 || stripped(want[w].text) != line))
        ++w;
      ASSERT_LT(w, want.size()) << "a line that was not in the input";
      ASSERT_EQ(line, stripped(want[w].text));
      ++w;
      lines.push_back(line);
    }
    for (; w < want.size(); ++w) ASSERT_GT(want[w].text.size(), max_line) << "a line under the cap was lost";

    // The session answers in the protocol's shape and forwards only listed tools.
    std::vector<json> replies;
    McpSession session(McpSession::Hooks{
        [&](const json& r) { replies.push_back(r); },
        [&](const json& call) {
          EXPECT_TRUE(call.is_object() && call["name"].is_string() && is_tool_name(call["name"].get<std::string>()))
              << call.dump().substr(0, 200);
          return json{{"content", json::array()}, {"isError", false}};
        },
        [](const std::string&) {},
        [&](std::function<void()> work) {
          if (fuzz.below(8) == 0) return false;
          work();
          return true;
        },
    });
    for (const auto& l : lines) session.handle_line(l);
    for (const auto& r : replies) {
      ASSERT_TRUE(r.is_object());
      EXPECT_EQ(r["jsonrpc"], "2.0");
      EXPECT_TRUE(r.contains("id"));
      EXPECT_NE(r.contains("result"), r.contains("error")) << r.dump().substr(0, 200);
      EXPECT_FALSE(r.dump().empty());
    }
  }
  std::printf("%zu rounds, seed %llu\n", fuzz.rounds(), static_cast<unsigned long long>(fuzz.seed()));
  EXPECT_GT(fuzz.rounds(), 1u);
}
