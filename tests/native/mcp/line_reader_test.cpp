#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "mcp/server.h"

using namespace q::mcp;

namespace {

// A source that hands out `text` in pieces of at most `piece` bytes.
LineReader::Source pieces(std::string text, size_t piece) {
  return [text = std::move(text), piece, at = size_t{0}](char* buf, size_t size) mutable -> long {
    const size_t n = std::min({piece, size, text.size() - at});
    std::memcpy(buf, text.data() + at, n);
    at += n;
    return static_cast<long>(n);
  };
}

std::vector<std::string> all_lines(LineReader r) {
  std::vector<std::string> out;
  std::string line;
  while (r.next(line)) out.push_back(line);
  return out;
}

}  // namespace

TEST(LineReader, SplitsLinesWhateverThePieces) {
  const std::string text = "a\r\n\nbb\r\r\n{\"x\":1}\nlast";
  const std::vector<std::string> want = {"a", "", "bb\r", "{\"x\":1}", "last"};
  for (size_t piece : {1u, 2u, 3u, 7u, 65536u}) EXPECT_EQ(all_lines(LineReader(pieces(text, piece))), want) << piece;
  EXPECT_TRUE(all_lines(LineReader(pieces("", 5))).empty());
  EXPECT_EQ(all_lines(LineReader(pieces("\n", 5))), std::vector<std::string>{""});
}

// Lines past the cap are dropped whole, up to their line break, and reading goes on after them.
TEST(LineReader, LinesPastTheCapAreSkipped) {
  const std::string at_cap(100, 'a'), past(100 + 65536 + 1, 'b');
  const std::string text = at_cap + "\n" + past + "\nnext\n" + past;  // the last one never ends
  for (size_t piece : {1u, 4096u, 65536u}) {
    const auto got = all_lines(LineReader(pieces(text, piece), 100));
    EXPECT_EQ(got, (std::vector<std::string>{at_cap, "next"})) << piece;
  }
}

// A line of 64 MiB read through the real cap costs no more than the cap and the line after it
// is still there (the 300 MB case runs against the real server under an address-space limit).
TEST(LineReader, HugeLineIsSkippedOnTheWay) {
  const size_t huge = size_t{64} << 20;
  size_t given = 0;
  const std::string tail = "\n{\"id\":1,\"method\":\"ping\"}\n";
  LineReader r([&](char* buf, size_t size) -> long {
    if (given < huge) {
      const size_t n = std::min(size, huge - given);
      std::memset(buf, 'x', n);
      given += n;
      return static_cast<long>(n);
    }
    const size_t off = given - huge;
    const size_t n = std::min(size, tail.size() - off);
    std::memcpy(buf, tail.data() + off, n);
    given += n;
    return static_cast<long>(n);
  });
  std::string line;
  ASSERT_TRUE(r.next(line));
  EXPECT_EQ(line, "{\"id\":1,\"method\":\"ping\"}");
  EXPECT_FALSE(r.next(line));
}

TEST(LineReader, ReadErrorEndsInput) {
  int calls = 0;
  LineReader r([&](char* buf, size_t) -> long {
    if (calls++ == 0) {
      std::memcpy(buf, "ok\npart", 7);
      return 7;
    }
    errno = EIO;
    return -1;
  });
  std::string line;
  ASSERT_TRUE(r.next(line));
  EXPECT_EQ(line, "ok");
  ASSERT_TRUE(r.next(line));  // what came before the error still counts
  EXPECT_EQ(line, "part");
  EXPECT_FALSE(r.next(line));
}

// Each line past the cap is told once it ends, with the request's id, wherever the id stands
// (the official client writes it last), so the agent's call is answered instead of hanging.
TEST(LineReader, LinesPastTheCapAreToldWithTheirId) {
  const std::string pad(100 + 65536, 'x');  // past the cap whatever a read brings
  const std::string text = R"({"method":"tools/call","params":{"arguments":{"id":3,"text":")" + pad +
                           R"("}},"jsonrpc":"2.0","id":17})" + "\r\n" + R"({"id":1,"method":"ping"})" + "\n" +
                           R"({"method":"notifications/message","params":")" + pad + "\"}\n" +
                           R"({"id":"last","text":")" + pad;  // the input ends inside it
  for (size_t piece : {1u, 7u, 4096u, 65536u}) {
    std::vector<nlohmann::json> told;
    LineReader reader(pieces(text, piece), 100, [&](const std::optional<nlohmann::json>& id) {
      told.push_back(id.value_or(nlohmann::json("<none>")));
    });
    EXPECT_EQ(all_lines(std::move(reader)), std::vector<std::string>{R"({"id":1,"method":"ping"})"}) << piece;
    EXPECT_EQ(told, (std::vector<nlohmann::json>{17, "<none>", "last"})) << piece;
  }
}

TEST(RequestIdScanner, FindsOnlyTheTopLevelId) {
  struct Case {
    std::string text;
    std::optional<nlohmann::json> id;
  } cases[] = {
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"id":5}},"id":42})", 42},
      {R"(  { "id" : "a\"b}," , "x":1})", "a\"b},"},
      {R"({"a":{"b":"}"},"c":[1,{"id":2}],"id":9})", 9},
      {R"({"id":1,"id":{"deep":[1,2]}})", nlohmann::json({{"deep", {1, 2}}})},
      {R"({"id":null})", nullptr},
      {R"({"id":7)", 7},
      {R"({"method":"x","text":"\"id\":3"})", std::nullopt},
      {R"({"i\u0064":1})", std::nullopt},
      {R"({"idx":1,"d":2,"":3})", std::nullopt},
      {R"([{"id":1}])", std::nullopt},
      {R"("id")", std::nullopt},
      {R"({"id":")" + std::string(300, 'x') + R"("})", std::nullopt},
      {R"({"id":[1,)", std::nullopt},
      {R"({"id":1} {"id":2})", 1},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{1}, size_t{3}, c.text.size()}) {
      RequestIdScanner scan;
      for (size_t at = 0; at < c.text.size(); at += piece) scan.feed(std::string_view(c.text).substr(at, piece));
      EXPECT_EQ(scan.id(), c.id) << c.text.substr(0, 80) << " in pieces of " << piece;
    }
  }
}
