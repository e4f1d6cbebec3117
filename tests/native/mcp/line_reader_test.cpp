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
