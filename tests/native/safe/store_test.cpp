/*
 * Drives the safe's item storage commands through the dispatcher and checks both their replies and
 * the files they leave under the temporary home. Bytes are staged in `<id>.part` by open, cut and
 * write, and safe_part_done then turns that file into `<id>.qs`, the one that listing, reading and
 * patching work on. The window label sent with a call picks the owner whose items folder is used.
 * Errors from the system are recognised by their "(os error N)" ending, while the safe's own
 * refusals are compared word for word.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "safe/safe_env.h"

namespace fs = std::filesystem;
using namespace q;
using q::test::bytes_of;
using q::test::fail_text;
using q::test::is_fail;
using q::test::noise;
using q::test::slurp;
using q::test::spit;
using q::test::value_of;
using nlohmann::json;

namespace {

const std::string kId = "AbCdEfGhIjKlMnOpQrStUv-_";  // 24 characters, as the pages make them

class SafeStore : public q::test::SafeHome {
 protected:
  // The id and offset travel as headers beside the raw body, so the offset is decimal text here,
  // while read() sends JSON numbers.
  shell::Reply part_write(const std::string& id, const std::string& at, std::string body,
                          const std::string& label = "main") {
    return inv.call_bytes("safe_part_write", std::move(body), {{"id", id}, {"at", at}}, label);
  }
  shell::Reply read(const std::string& id, uint64_t at, uint64_t len, const std::string& label = "main") {
    return inv.call("safe_read", {{"id", id}, {"at", at}, {"len", len}}, label);
  }
  // Writes an item the way the pages do: open, cut to 0, pieces in order, done.
  void store(const std::string& id, const std::string& bytes, size_t piece, const std::string& label = "main") {
    auto r = inv.call("safe_part_open", {{"id", id}}, label);
    ASSERT_FALSE(is_fail(r)) << fail_text(r);
    // Opening keeps whatever an interrupted transfer left behind, so without this cut a longer old
    // staging file would keep its tail after the new bytes.
    ASSERT_FALSE(is_fail(inv.call("safe_part_cut", {{"id", id}, {"len", 0}}, label)));
    // The last piece may be short. With 2,167,152 bytes and a piece of 65,552 there are 33 full
    // pieces and one of 3,936. Empty bytes skip the loop and still end in a finished, empty item.
    for (size_t at = 0; at < bytes.size(); at += piece) {
      r = part_write(id, std::to_string(at), bytes.substr(at, piece), label);
      ASSERT_FALSE(is_fail(r)) << fail_text(r);
    }
    r = inv.call("safe_part_done", {{"id", id}}, label);
    ASSERT_FALSE(is_fail(r)) << fail_text(r);
  }
  std::string read_all(const std::string& id, const std::string& label = "main") {
    std::string got;
    for (;;) {
      // The bytes gathered so far are the next offset. Far more is asked for than one read gives,
      // so the item arrives in capped pieces: 2,167,152 bytes come as 1,048,576, then 1,048,576,
      // then 70,000, then an empty piece that ends the loop.
      auto r = read(id, got.size(), 5000000, label);
      // ASSERT_ macros return nothing and so can't be used in a function that returns a string.
      // The failure is recorded here and the next line leaves, otherwise a failing read would loop
      // forever.
      EXPECT_FALSE(is_fail(r)) << fail_text(r);
      if (is_fail(r)) return got;
      const std::string& piece = bytes_of(r);
      EXPECT_LE(piece.size(), safe::kMaxRead);
      if (piece.empty()) return got;
      got += piece;
    }
  }
};

TEST_F(SafeStore, StagedWriteReadsBackAndLists) {
  const std::string bytes = noise(2 * 1048576 + 70000, 1);
  store(kId, bytes, 65552);
  EXPECT_FALSE(fs::exists(items() / (kId + ".part")));
  EXPECT_EQ(slurp(items() / (kId + ".qs")), bytes);
  EXPECT_EQ(read_all(kId), bytes);
  // Reading exactly at the end is an empty success, not an error; read_all depends on this to
  // stop.
  EXPECT_EQ(bytes_of(read(kId, bytes.size(), 10)), "");
  EXPECT_EQ(bytes_of(read(kId, 5, 7)), bytes.substr(5, 7));

  auto listed = inv.call("safe_items", json::object());
  ASSERT_FALSE(is_fail(listed)) << fail_text(listed);
  EXPECT_EQ(value_of(listed), (json::array({{{"id", kId}, {"size", bytes.size()}}})));

  // The safe's folders are this account's only.
  struct stat st {};
  ASSERT_EQ(::stat((data() / "safe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((items() / (kId + ".qs")).c_str(), &st), 0);
  // Only the group and other bits are tested, so the owner's own bits may vary, whereas the folder
  // above must be exactly 0700.
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(SafeStore, EachPersonSeesOnlyTheirOwnItems) {
  store(kId, "main's", 100, "main");
  const std::string other = "p3-item-0123456789ab";
  store(other, "p3's", 100, "p3");

  const json mine = json::array({{{"id", kId}, {"size", 6}}});
  // Labels that are not a person's window fall back to main's items here, though safe_seal and
  // safe_unseal refuse such labels.
  for (const char* label : {"main", "pins", "chat-main-1", "anything"})
    EXPECT_EQ(value_of(inv.call("safe_items", json::object(), label)), mine) << label;
  EXPECT_EQ(value_of(inv.call("safe_items", json::object(), "p3")), (json::array({{{"id", other}, {"size", 4}}})));
  // A person without a safe folder gets one, empty.
  EXPECT_EQ(value_of(inv.call("safe_items", json::object(), "p2")), json::array());
  EXPECT_TRUE(fs::is_directory(items("p2")));
  // Error 2 is "no such file": main's id is looked up in p3's own folder, so an id alone never
  // reaches across owners.
  EXPECT_NE(fail_text(read(kId, 0, 10, "p3")).find("(os error 2)"), std::string::npos);
  EXPECT_EQ(bytes_of(read(other, 0, 10, "p3")), "p3's");
}

TEST_F(SafeStore, ListingKeepsOnlyItemFilesWithValidIds) {
  // No command has run yet to make this folder, and spit() would fail silently without it, leaving
  // nothing to list.
  fs::create_directories(items());
  const std::string good = "good-item-0123456789";
  spit(items() / (good + ".qs"), "");          // 0 bytes is still an item
  spit(items() / (kId + ".part"), "staged");    // staging
  spit(items() / (kId + ".QS"), "upper");       // wrong case
  spit(items() / "short.qs", "x");              // id too short
  // At 20 characters the length is within the rule, so the dots alone keep this one out.
  spit(items() / "has.a.dot.0123456789.qs", "x");
  spit(items() / (std::string(65, 'a') + ".qs"), "x");
  spit(items() / (kId + ".qs.bak"), "x");
  auto r = inv.call("safe_items", json::object());
  ASSERT_FALSE(is_fail(r)) << fail_text(r);
  EXPECT_EQ(value_of(r), (json::array({{{"id", good}, {"size", 0}}})));
}

TEST_F(SafeStore, IdRuleHoldsForEveryCommand) {
  struct Case {
    std::string id;
    bool ok;
  };
  // An id has 16 to 64 characters from letters, digits, "-" and "_". Lengths 15 and 65 sit just
  // outside, 16 and 64 on the edges. The "ö" case is 16 bytes long in UTF-8, so it fails for its
  // character and not for its byte count.
  const std::vector<Case> cases = {
      {std::string(15, 'a'), false}, {std::string(65, 'a'), false}, {"abcdefghijklmno.q", false},
      {"abcdefghijklmno q", false},  {"abcdefghijklmnö", false},     {"abcdefghijklmnop/x", false},
      {"../../abcdefghijkl", false}, {"", false},                   {std::string(16, 'Z'), true},
      {std::string(64, '9'), true},  {"A-_z09A-_z09A-_z", true}};
  for (const auto& c : cases) {
    const std::string why = "id \"" + c.id + "\"";
    // The calls run in working order before anything is checked. For a good id, "abc" is staged,
    // cut to "ab", finished, patched with "z" at 1 to give "az", read back and removed.
    auto open = inv.call("safe_part_open", {{"id", c.id}});
    auto write = part_write(c.id, "0", "abc");
    auto cut = inv.call("safe_part_cut", {{"id", c.id}, {"len", 2}});
    auto done = inv.call("safe_part_done", {{"id", c.id}});
    auto patch = inv.call_bytes("safe_patch", "z", {{"id", c.id}, {"at", "1"}});
    auto got = read(c.id, 0, 100);
    auto remove = inv.call("safe_remove", {{"id", c.id}});
    if (!c.ok) {
      for (const auto* r : {&open, &write, &cut, &patch, &done, &got, &remove}) EXPECT_EQ(fail_text(*r), "bad id") << why;
      continue;
    }
    EXPECT_EQ(value_of(open), 0) << why;
    EXPECT_FALSE(is_fail(write)) << why << fail_text(write);
    EXPECT_FALSE(is_fail(cut)) << why << fail_text(cut);
    EXPECT_FALSE(is_fail(done)) << why << fail_text(done);
    EXPECT_FALSE(is_fail(patch)) << why << fail_text(patch);
    EXPECT_EQ(bytes_of(got), "az") << why;
    EXPECT_FALSE(is_fail(remove)) << why;
    EXPECT_FALSE(fs::exists(items() / (c.id + ".qs"))) << why;
  }
  // Nothing escaped the items folder.
  std::set<std::string> left;
  // File and folder names are both collected. "../../abcdefghijkl" would have landed in the "safe"
  // folder, which this walk covers, so it would show up as an extra name.
  for (const auto& e : fs::recursive_directory_iterator(data())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"safe", "main", "items"}));
}

TEST_F(SafeStore, RawWritesCheckOffsetThenBodyThenId) {
  // The staging file must exist, or the one write meant to succeed would fail with error 2.
  ASSERT_FALSE(is_fail(inv.call("safe_part_open", {{"id", kId}})));
  struct Case {
    std::optional<std::string> at;
    bool raw;
    std::optional<std::string> id;
    std::string answer;  // "" = success
  };
  // Rows with several things wrong fix the order of the checks: the offset is reported first, then
  // the body, then the id. 18446744073709551616 is 2^64, one more than 64 bits hold; one less
  // parses and fails only at the file. A single leading "+" is accepted.
  const std::vector<Case> cases = {
      {"-1", true, kId, "bad offset"},
      {"1e3", true, kId, "bad offset"},
      {"18446744073709551616", true, kId, "bad offset"},
      {"", true, kId, "bad offset"},
      {"+", true, kId, "bad offset"},
      {"++1", true, kId, "bad offset"},
      {" 1", true, kId, "bad offset"},
      {"0x10", true, kId, "bad offset"},
      {std::nullopt, true, kId, "bad offset"},
      {std::nullopt, false, std::nullopt, "bad offset"},
      {"0", false, std::nullopt, "bad body"},
      {"0", true, std::nullopt, "bad id"},
      {"0", true, "short", "bad id"},
      {"0", true, kId + "\x01", "bad id"},  // a control character makes the header absent
      {"+65552", true, kId, ""},
      {"18446744073709551615", true, kId, "*"},  // beyond what a file can hold: the system's text
  };
  for (const char* cmd : {"safe_part_write", "safe_patch"}) {
    for (const auto& c : cases) {
      shell::Call call;
      call.name = cmd;
      call.is_bytes = c.raw;
      // The JSON arguments carry a good offset and id, yet the answers are still "bad offset" or
      // "bad body", so they do not stand in for the headers.
      if (c.raw) call.body = "piece";
      else call.args = {{"at", 0}, {"id", kId}};
      if (c.at) call.headers["at"] = *c.at;
      if (c.id) call.headers["id"] = *c.id;
      call.label = "main";
      auto r = inv.run(std::move(call));
      const std::string why = std::string(cmd) + " at=" + c.at.value_or("<none>");
      if (std::string(cmd) == "safe_patch" && c.answer.empty()) {
        // safe_patch needs an existing item; there is none yet.
        EXPECT_NE(fail_text(r).find("(os error 2)"), std::string::npos) << why;
      } else if (c.answer.empty()) {
        EXPECT_FALSE(is_fail(r)) << why << fail_text(r);
      } else if (c.answer == "*") {
        EXPECT_NE(fail_text(r).find("(os error"), std::string::npos) << why << fail_text(r);
      } else {
        EXPECT_EQ(fail_text(r), c.answer) << why;
      }
    }
  }
  // "+65552" wrote at 65,552 and left a zero-filled gap.
  const std::string part = slurp(items() / (kId + ".part"));
  // 65,552 bytes of gap plus the 5 of "piece". The exact size also shows that the refused writes
  // and the one at the largest offset added nothing.
  ASSERT_EQ(part.size(), 65557u);
  EXPECT_EQ(part.substr(0, 65552), std::string(65552, '\0'));
  EXPECT_EQ(part.substr(65552), "piece");
}

TEST_F(SafeStore, StagingLifecycle) {
  // Writing before opening fails and creates nothing.
  auto r = part_write(kId, "0", "x");
  EXPECT_NE(fail_text(r).find("(os error 2)"), std::string::npos) << fail_text(r);
  EXPECT_FALSE(fs::exists(items() / (kId + ".part")));
  EXPECT_NE(fail_text(inv.call("safe_part_cut", {{"id", kId}, {"len", 0}})).find("(os error 2)"), std::string::npos);

  // Opening an interrupted transfer answers its length and changes nothing.
  const std::string partial = noise(131080, 2);
  // spit() makes no folders, so this relies on the calls above having made the items folder even
  // though they failed.
  spit(items() / (kId + ".part"), partial);
  EXPECT_EQ(value_of(inv.call("safe_part_open", {{"id", kId}})), 131080);
  EXPECT_EQ(slurp(items() / (kId + ".part")), partial);
  EXPECT_EQ(value_of(inv.call("safe_items", json::object())), json::array());

  // Cut back to whole steps, longer fills with zeros.
  ASSERT_FALSE(is_fail(inv.call("safe_part_cut", {{"id", kId}, {"len", 131072}})));
  EXPECT_EQ(slurp(items() / (kId + ".part")), partial.substr(0, 131072));
  // Growing by 2 must give zeros, not the bytes that stood there before the cut.
  ASSERT_FALSE(is_fail(inv.call("safe_part_cut", {{"id", kId}, {"len", 131074}})));
  EXPECT_EQ(slurp(items() / (kId + ".part")), partial.substr(0, 131072) + std::string(2, '\0'));

  // Done replaces an existing item of that id.
  spit(items() / (kId + ".qs"), "old item");
  ASSERT_FALSE(is_fail(inv.call("safe_part_done", {{"id", kId}})));
  EXPECT_EQ(slurp(items() / (kId + ".qs")).size(), 131074u);
  // Done without a staging file fails and leaves the item.
  r = inv.call("safe_part_done", {{"id", kId}});
  EXPECT_NE(fail_text(r).find("(os error 2)"), std::string::npos) << fail_text(r);
  EXPECT_EQ(slurp(items() / (kId + ".qs")).size(), 131074u);

  // Patch rewrites in place, keeping the length.
  r = inv.call_bytes("safe_patch", "HEADER", {{"id", kId}, {"at", "0"}});
  ASSERT_FALSE(is_fail(r)) << fail_text(r);
  const std::string item = slurp(items() / (kId + ".qs"));
  EXPECT_EQ(item.size(), 131074u);
  EXPECT_EQ(item.substr(0, 6), "HEADER");
  EXPECT_EQ(item.substr(6, 100), partial.substr(6, 100));

  // Remove takes both files; removing what is not there is fine.
  spit(items() / (kId + ".part"), "left over");
  EXPECT_TRUE(value_of(inv.call("safe_remove", {{"id", kId}})).is_null());
  EXPECT_FALSE(fs::exists(items() / (kId + ".qs")));
  EXPECT_FALSE(fs::exists(items() / (kId + ".part")));
  EXPECT_TRUE(value_of(inv.call("safe_remove", {{"id", kId}})).is_null());
}

TEST_F(SafeStore, ReadsAreCappedAndOffsetsChecked) {
  store(kId, noise(1048576 + 10, 3), 1048576);
  EXPECT_EQ(bytes_of(read(kId, 0, 5000000)).size(), 1048576u);
  EXPECT_EQ(bytes_of(read(kId, 1048576, 5000000)).size(), 10u);
  EXPECT_EQ(bytes_of(read(kId, 1048576 + 10, 1)), "");
  EXPECT_EQ(bytes_of(read(kId, 0, 0)), "");
  // Error 22 is "invalid argument". The offset is a valid unsigned 64-bit number, so it passes
  // argument parsing and is turned down by the system.
  EXPECT_NE(fail_text(read(kId, UINT64_MAX, 4)).find("(os error 22)"), std::string::npos);
  EXPECT_NE(fail_text(inv.call("safe_part_cut", {{"id", kId}, {"len", UINT64_MAX}})).find("(os error"),
            std::string::npos);
}

TEST_F(SafeStore, ArgumentFailuresAreTheDispatchersOwn) {
  // A missing field, a negative or fractional number and an id of the wrong type are all stopped
  // while the arguments are parsed, so the answer names the command instead of saying "bad id".
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, json>>{
           {"safe_read", {{"at", 0}, {"len", 1}}},
           {"safe_read", {{"id", kId}, {"at", -1}, {"len", 1}}},
           {"safe_part_cut", {{"id", kId}, {"len", 1.5}}},
           {"safe_part_open", json::object()},
           {"safe_remove", {{"id", 5}}}}) {
    const std::string t = fail_text(inv.call(cmd, args));
    // rfind with position 0 can match only at the start, so this is a "starts with" check.
    EXPECT_EQ(t.rfind("invalid args `", 0), 0u) << cmd << ": " << t;
    EXPECT_NE(t.find(cmd), std::string::npos) << t;
  }
}

TEST_F(SafeStore, AFolderThatCannotBeMadeGivesTheSystemsText) {
  spit(home / "file-not-folder", "x");
  // The data folder now lies beneath a regular file, which the system answers with error 20, "not
  // a directory". The commands were registered before this change, so they must look the folder up
  // at each call. SetUp sets the variable afresh for the next test.
  setenv("XDG_DATA_HOME", (home / "file-not-folder").c_str(), 1);
  auto r = inv.call("safe_items", json::object());
  EXPECT_NE(fail_text(r).find("(os error 20)"), std::string::npos) << fail_text(r);
  EXPECT_NE(fail_text(inv.call("safe_part_open", {{"id", kId}})).find("(os error 20)"), std::string::npos);
}

}  // namespace
