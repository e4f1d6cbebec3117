/*
 * Checks the text helpers behind file names, clipping, JSON repair, hex and URL escaping, and the
 * builders of the monitor list and the had lines. Each test passes literal input to one or two
 * helpers and compares the returned value, mostly row by row from a table. No test leaves state
 * behind for another, so they can run in any order. Several rows turn on the difference between a
 * UTF-8 byte and a character, so the length of an expected string can differ from its character
 * count.
 */
#include <gtest/gtest.h>

#include "common/text.h"

using namespace q;

TEST(SafeFileName, Table) {
  const std::string long150(150, 'x');
  struct Case {
    std::string in, out;
  } cases[] = {
      {"C:\\Users\\me\\a?b.jpg", "a_b.jpg"},
      {"/home/me/a?b.jpg", "a_b.jpg"},
      {"folder/", "file"},
      {"...", "file"},
      {"  report. . ", "report"},
      {".env", "file.env"},
      {"con", "file"},
      {"Com1.txt", "file"},
      {"lpt9", "file"},
      {"nul .txt", "file"},
      {"COM0", "COM0"},
      {"CONX", "CONX"},
      {"", "file"},
      {long150, std::string(120, 'x')},
      {std::string(119, 'y') + "..", std::string(119, 'y')},
      {"a\tb", "a_b"},
      {"a\u0085b", "a_b"},
      {"a\u00a0b", "a\u00a0b"},
      {"\u00a0ab\u00a0", "ab"},
      {"x<>:\"|?*y", "x_______y"},
      {"caf\u00e9 \U0001F600.png", "caf\u00e9 \U0001F600.png"},
      {"e\u0301.txt", "e\u0301.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.in), c.out) << "input: " << c.in;
  // 120 characters, not bytes: multi-byte characters are kept whole.
  std::string emoji;
  // An emoji takes four bytes in UTF-8, so this input is 130 characters but 520 bytes. A limit
  // counted in bytes would leave 30 of them, not 120.
  for (int i = 0; i < 130; ++i) emoji += "\U0001F600";
  EXPECT_EQ(char_count(safe_file_name(emoji)), 120u);
}

TEST(ClipChars, CountsCharactersNotBytes) {
  const std::string s = "ab\U0001F600cd";
  EXPECT_EQ(clip_chars(s, 3), "ab\U0001F600");
  // Two one-byte letters and one four-byte emoji: three characters, six bytes.
  EXPECT_EQ(clip_chars(s, 3).size(), 6u);
  EXPECT_EQ(clip_chars(s, 0), "");
  // A limit beyond the end gives the text back unchanged.
  EXPECT_EQ(clip_chars(s, 99), s);
  // A combining mark is its own character.
  EXPECT_EQ(clip_chars("e\u0301x", 1), "e");
  EXPECT_EQ(clip_chars("e\u0301x", 2), "e\u0301");
}

TEST(LoneSurrogates, BecomeReplacementCharactersAndTheTextParses) {
  struct Case {
    std::string in;
    std::string text;  // the string the mended JSON holds
  } cases[] = {
      {R"(["a\ud800b"])", "a\uFFFDb"},
      {R"(["a\uDC00"])", "a\uFFFD"},
      {R"(["\ud800"])", "\uFFFD"},
      {R"(["\ud83d\ude00"])", "\U0001F600"},          // a pair stays
      {R"(["\ud83d\ud83d\ude00"])", "\uFFFD\U0001F600"},  // a high one before a pair
      {R"(["\ude00\ud83d"])", "\uFFFD\uFFFD"},          // the wrong order
      {R"(["\\ud800"])", "\\ud800"},                     // an escaped backslash, not an escape
      {R"(["\"\ud800\n"])", "\"\uFFFD\n"},
      {R"(["caf\u00e9 \u2713"])", "caf\u00e9 \u2713"},
  };
  for (const auto& c : cases) {
    // With exceptions turned off, text that does not parse gives a discarded value, so the next
    // check fails with the input shown instead of the test ending in a throw.
    const auto parsed = nlohmann::json::parse(replace_lone_surrogate_escapes(c.in), nullptr, false);
    ASSERT_TRUE(parsed.is_array()) << c.in;
    EXPECT_EQ(parsed[0], c.text) << c.in;
  }
  const std::string plain = R"({"t":"x","a":{"k":[1,"\\",null]}})";
  // Text without any surrogate escape must come back byte for byte, its escaped backslash
  // included.
  EXPECT_EQ(replace_lone_surrogate_escapes(plain), plain);
}

TEST(HexAndEscape, Table) {
  // The length is passed because the literal starts with a zero byte; read as a C string it would
  // be empty.
  EXPECT_EQ(hex_string(std::string("\x00\xff", 2)), "00ff");
  EXPECT_EQ(hex_string(std::string()), "");
  EXPECT_EQ(escape_url_component("a b/\u00e9"), "a%20b%2F%C3%A9");
  EXPECT_EQ(escape_url_component("AZaz09-_.~"), "AZaz09-_.~");
}

TEST(MonitorsJson, LogicalPixelsRelativeToWindow) {
  MonitorRecord a{std::nullopt, 1920, 1080, 0, 0, 0, 0, 1920, 1040, 1.0};
  MonitorRecord b{std::nullopt, 2560, 1440, 1920, 0, 1920, 0, 2560, 1440, 2.0};
  auto j = monitors_json({a, b}, 0, 0, 1.0, a);
  EXPECT_EQ(j.dump(), R"([{"bottom":1040.0,"primary":true,"top":0.0,"w":1920.0,"x":0.0},)"
                      R"({"bottom":1440.0,"primary":false,"top":0.0,"w":2560.0,"x":1920.0}])");
  // The window's corner is at 1920 and its scale is 2, so the width is 2560 / 2 = 1280 and x is
  // (1920 - 1920) / 2 = 0.
  auto half = monitors_json({b}, 1920, 0, 2.0, a);
  EXPECT_DOUBLE_EQ(half[0]["w"].get<double>(), 1280.0);
  EXPECT_DOUBLE_EQ(half[0]["x"].get<double>(), 0.0);
  // A scale of zero has no logical size to give: the width must be null, not a number.
  EXPECT_TRUE(monitors_json({a}, 0, 0, 0.0, a)[0]["w"].is_null());
}

TEST(HadLines, OneLinePerEntry) {
  EXPECT_EQ(had_lines_text({}), "");
  HadMap m{{"a", {"00ff", "/p/a \"b\".jpg", 12}}, {"b", {"11", "x", 0}}};
  const std::string text = had_lines_text(m);
  // Each line is searched for by itself, so the order of the entries does not matter; the newline
  // count below rules out extra lines.
  EXPECT_NE(text.find("{\"id\":\"a\",\"size\":12,\"sha\":\"00ff\",\"path\":\"/p/a \\\"b\\\".jpg\"}\n"), std::string::npos);
  EXPECT_NE(text.find("{\"id\":\"b\",\"size\":0,\"sha\":\"11\",\"path\":\"x\"}\n"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_EQ(run_agent_jobs_args().size(), 9u);
  EXPECT_EQ(run_agent_jobs_args()[6], "dontAsk");
}
