// The memory commands as a page calls them: argument failures, the store's own rules and the
// answers with and without vectors.
#include <sqlite3.h>

#include <cmath>

#include "memory_support.h"

using namespace q;
using namespace q::test;
using nlohmann::json;

namespace {

// `tmp` must be declared before `inv`: the initializer of `inv` takes its path from it, and since
// members are destroyed in reverse order, `inv` is gone before the folder object is.
struct Commands : ::testing::Test {
  TempDir tmp;
  MemoryInvoker inv{tmp.str("data")};
  std::string db() const { return tmp.str("data/memory.db"); }

  // Reads the whole list through memory_all and picks out one row, so a test sees what a page
  // would see. An id that is not there gives null, which tests use to show that a row was deleted.
  json item(int64_t id, bool with_vecs = false) {
    for (const auto& it : inv.items(with_vecs))
      if (it["id"] == id) return it;
    return nullptr;
  }
};

// The count is in copies of `s`, not bytes: 200 copies of a two-byte character make 400 bytes.
// That lets the size tests tell a limit in characters from one in bytes.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

// The cases cover missing keys, wrong types, an integer one past the i64 maximum
// (9223372036854775808), malformed vector pairs and setting names that are refused. They share one
// data folder, so a single case that opened the database would show up in the check after the
// loop.
TEST_F(Commands, ArgumentFailuresOpenNothing) {
  struct Case {
    const char* cmd;
    json args;
    std::string fail;
  } cases[] = {
      {"memory_add", {{"text", "x"}, {"at", 1}},
       "invalid args `kind` for command `memory_add`: command memory_add missing required key kind"},
      {"memory_add", {{"kind", "fact"}, {"text", "x"}, {"at", "1"}},
       "invalid args `at` for command `memory_add`: invalid type: string \"1\", expected i64"},
      {"memory_add", {{"kind", "fact"}, {"text", "x"}, {"at", 1.5}},
       "invalid args `at` for command `memory_add`: invalid type: floating point `1.5`, expected i64"},
      {"memory_add", {{"kind", "fact"}, {"text", "x"}, {"at", 1}, {"imp", 9223372036854775808ull}},
       "invalid args `imp` for command `memory_add`: invalid value: integer `9223372036854775808`, expected i64"},
      {"memory_add", {{"kind", "fact"}, {"text", "x"}, {"at", 1}, {"pin", 1}},
       "invalid args `pin` for command `memory_add`: invalid type: integer `1`, expected a boolean"},
      {"memory_add", {{"kind", "fact"}, {"text", nullptr}, {"at", 1}},
       "invalid args `text` for command `memory_add`: invalid type: null, expected a string"},
      {"memory_update", {{"id", 1}, {"text", "x"}, {"at", 1}},
       "invalid args `tags` for command `memory_update`: command memory_update missing required key tags"},
      {"memory_used", {{"ids", 3}},
       "invalid args `ids` for command `memory_used`: invalid type: integer `3`, expected a sequence"},
      {"memory_used", {{"ids", {1, "2"}}},
       "invalid args `ids` for command `memory_used`: invalid type: string \"2\", expected i64"},
      {"memory_forget", json::object(),
       "invalid args `id` for command `memory_forget`: command memory_forget missing required key id"},
      {"memory_all", {{"withVecs", "yes"}},
       "invalid args `withVecs` for command `memory_all`: invalid type: string \"yes\", expected a boolean"},
      {"memory_set", {{"k", "summary"}},
       "invalid args `v` for command `memory_set`: command memory_set missing required key v"},
      {"memory_set", {{"k", "vecModel"}, {"v", "m"}}, "not allowed"},
      {"memory_set", {{"k", "On"}, {"v", "1"}}, "not allowed"},
      {"memory_vecs", {{"model", "m"}, {"items", {{1, {0.5}}, {2, {0.5}, 3}}}},
       "invalid args `items` for command `memory_vecs`: invalid length 3, expected a tuple of size 2"},
      {"memory_vecs", {{"model", "m"}, {"items", {json::array({1})}}},
       "invalid args `items` for command `memory_vecs`: invalid length 1, expected a tuple of size 2"},
      {"memory_vecs", {{"model", "m"}, {"items", {{1.5, {0.5}}}}},
       "invalid args `items` for command `memory_vecs`: invalid type: floating point `1.5`, expected i64"},
      {"memory_vecs", {{"model", "m"}, {"items", {{1, {0.5, "x"}}}}},
       "invalid args `items` for command `memory_vecs`: invalid type: string \"x\", expected f32"},
      {"memory_vecs", {{"model", "m"}, {"items", {{1, 0.5}}}},
       "invalid args `items` for command `memory_vecs`: invalid type: floating point `0.5`, expected a sequence"},
      {"memory_vecs", {{"model", "m"}, {"items", {{{"id", 1}}}}},
       "invalid args `items` for command `memory_vecs`: invalid type: map, expected a tuple of size 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(fail_text(inv.call(c.cmd, c.args)), c.fail) << c.cmd << " " << c.args.dump();
  // This has to come before the add below, which creates the database.
  EXPECT_FALSE(fs::exists(tmp.str("data"))) << "a refused call must not open the database";

  // A bad pair anywhere writes nothing, also not the model change.
  const int64_t id = inv.add({{"kind", "fact"}, {"text", "x"}, {"at", 1}});
  inv.ok("memory_vecs", {{"model", "m1"}, {"items", {{id, {1.0}}}}});
  // The first pair is valid and the second is not. If pairs were written as they were read, the
  // row would already hold 2.0 when the failure came.
  EXPECT_TRUE(is_fail(inv.call("memory_vecs", {{"model", "m2"}, {"items", {{id, {2.0}}, {id, {"bad"}}}}})));
  // Both facts are read in one row: 0000803F is the little-endian form of the 1.0 stored under m1,
  // so neither the vector nor the model name has moved.
  EXPECT_EQ(cli_rows(db(), "SELECT hex(vec) AS v, (SELECT v FROM meta WHERE k = 'vecModel') AS m FROM memories"),
            json::parse(R"([{"v":"0000803F","m":"m1"}])"));
}

// With no settings stored, the two switches have different defaults: "on" reads as true and
// "health" as false.
TEST_F(Commands, FreshFileAnswersEmptyDefaults) {
  EXPECT_EQ(inv.ok("memory_all", json::object()),
            json::parse(R"({"items":[],"summary":"","on":true,"health":false,"vecModel":""})"));
}

// An unknown kind, including one in the wrong case, becomes "fact". Importance defaults to 2 and
// is clamped to 1..5, so 9 gives 5 and -7 gives 1. Text and tags keep 200 characters and meta
// keeps 400, while a key of 300 is stored whole. Null for an optional argument counts as leaving
// it out.
TEST_F(Commands, AddAppliesKindImportanceAndSizeRules) {
  // Two and four bytes in UTF-8. 200 copies of the first fill 400 bytes and must survive uncut;
  // 250 copies of the second must be cut to 200 whole characters, never in the middle of one.
  const std::string e_acute = "\xC3\xA9", emoji = "\xF0\x9F\x90\xB1";
  struct Case {
    json args;  // besides at
    json expect;  // the stored fields to compare
  } cases[] = {
      {{{"kind", "moment"}, {"text", "a"}}, {{"kind", "moment"}, {"imp", 2}, {"pin", false}, {"tags", ""}, {"meta", ""}}},
      {{{"kind", "Moment"}, {"text", "a"}}, {{"kind", "fact"}}},
      {{{"kind", "chat"}, {"text", "a"}}, {{"kind", "chat"}}},
      {{{"kind", "event"}, {"text", "a"}}, {{"kind", "event"}}},
      {{{"kind", "note"}, {"text", "a"}}, {{"kind", "fact"}}},
      {{{"kind", ""}, {"text", "a"}}, {{"kind", "fact"}}},
      {{{"kind", "fact"}, {"text", "a"}, {"imp", 9}}, {{"imp", 5}}},
      {{{"kind", "fact"}, {"text", "a"}, {"imp", 0}}, {{"imp", 1}}},
      {{{"kind", "fact"}, {"text", "a"}, {"imp", -7}}, {{"imp", 1}}},
      {{{"kind", "fact"}, {"text", "a"}, {"imp", 4}, {"pin", true}}, {{"imp", 4}, {"pin", true}}},
      {{{"kind", "fact"}, {"text", "a"}, {"imp", nullptr}, {"tags", nullptr}, {"meta", nullptr}},
       {{"imp", 2}, {"tags", ""}, {"meta", ""}}},
      {{{"kind", "fact"}, {"text", std::string(250, 'x')}}, {{"text", std::string(200, 'x')}}},
      {{{"kind", "fact"}, {"text", repeat(e_acute, 200)}}, {{"text", repeat(e_acute, 200)}}},
      {{{"kind", "fact"}, {"text", repeat(emoji, 250)}}, {{"text", repeat(emoji, 200)}}},
      {{{"kind", "fact"}, {"text", "a"}, {"tags", repeat("ab", 150)}}, {{"tags", repeat("ab", 100)}}},
      {{{"kind", "fact"}, {"text", "a"}, {"meta", repeat(e_acute, 450)}}, {{"meta", repeat(e_acute, 400)}}},
      {{{"kind", "fact"}, {"text", "a"}, {"key", repeat("k", 300)}}, {{"key", repeat("k", 300)}}},
  };
  // All cases add to the same database, so each gets its own time, starting at 1001.
  int64_t at = 1000;
  for (const auto& c : cases) {
    json args = c.args;
    args["at"] = ++at;
    const int64_t id = inv.add(args);
    const json got = item(id);
    ASSERT_TRUE(got.is_object()) << args.dump();
    EXPECT_EQ(got["at"], at);
    // Only the fields a case names are compared; the others are free to hold their defaults.
    for (const auto& [k, v] : c.expect.items()) EXPECT_EQ(got[k], v) << k << " for " << args.dump().substr(0, 80);
  }
}

// A second add with the same key acts as an update. Text, time, tags, importance and meta take the
// new values, with the missing meta becoming empty. The id, kind and use count stay, and a pinned
// row stays pinned even when the new call says false.
TEST_F(Commands, AddWithAKnownKeyUpdatesThatRow) {
  const int64_t id = inv.add({{"kind", "moment"}, {"key", "first-flip"}, {"text", "Flipped"}, {"at", 1},
                              {"tags", "a"}, {"imp", 3}, {"pin", true}, {"meta", "{\"x\":1}"}});
  // Gives the row a use count and a vector first, so that the comparison below can show the count
  // kept and the vector dropped.
  inv.ok("memory_used", {{"ids", {id}}});
  inv.ok("memory_vecs", {{"model", "m"}, {"items", {{id, {1, 2}}}}});

  const int64_t again = inv.add({{"kind", "fact"}, {"key", "first-flip"}, {"text", "Flipped twice"}, {"at", 5},
                                 {"tags", "b"}, {"imp", 4}, {"pin", false}});
  EXPECT_EQ(again, id);
  // Compares the whole object, so a field added to the answer of memory_all must be added here
  // too.
  EXPECT_EQ(item(id, true), json({{"id", id}, {"kind", "moment"}, {"key", "first-flip"}, {"text", "Flipped twice"},
                                  {"at", 5}, {"used", 1}, {"tags", "b"}, {"vec", nullptr}, {"imp", 4}, {"pin", true},
                                  {"meta", ""}}));
  // No key: always a new row.
  const int64_t a = inv.add({{"kind", "fact"}, {"text", "same"}, {"at", 1}});
  // A null key counts as no key, so two such rows do not collide with each other.
  const int64_t b = inv.add({{"kind", "fact"}, {"text", "same"}, {"at", 1}, {"key", nullptr}});
  EXPECT_NE(a, b);
  // The keyed row, counted once although it was added twice, and the two without a key.
  EXPECT_EQ(inv.items().size(), 3u);
}

TEST_F(Commands, UpdateKeepsTheVectorOnlyForTheSameText) {
  const int64_t id = inv.add({{"kind", "event"}, {"key", "trip"}, {"text", "Went to Oslo"}, {"at", 1},
                              {"imp", 3}, {"pin", true}, {"meta", "m1"}});
  // The same id twice in one call counts as two uses, hence the 2 expected after every update
  // below.
  inv.ok("memory_used", {{"ids", {id, id}}});
  // Uses the same model name each time, since a changed name would clear stored vectors as a side
  // effect.
  auto set_vec = [&] { inv.ok("memory_vecs", {{"model", "m"}, {"items", {{id, {0.5}}}}}); };
  set_vec();

  // The cases run in order on one row, so each starts from what the last one left. The first
  // leaves out imp, pin and meta and still expects the values from the add; the third turns pin
  // off, and the fourth leaves it out and expects it to be off still. Reordering them changes the
  // expected results.
  struct Case {
    json args;  // besides id
    json expect;
  } cases[] = {
      {{{"text", "Went to Oslo"}, {"tags", "travel"}, {"at", 2}},
       {{"vec", {0.5}}, {"tags", "travel"}, {"at", 2}, {"imp", 3}, {"pin", true}, {"meta", "m1"}}},
      {{{"text", "went to Oslo"}, {"tags", "t"}, {"at", 3}}, {{"vec", nullptr}, {"text", "went to Oslo"}}},
      {{{"text", "x"}, {"tags", "t"}, {"at", 4}, {"imp", 0}, {"pin", false}, {"meta", std::string(401, 'z')}},
       {{"imp", 1}, {"pin", false}, {"meta", std::string(400, 'z')}}},
      {{{"text", std::string(201, 'y')}, {"tags", std::string(201, 't')}, {"at", 5}, {"imp", 12}},
       {{"text", std::string(200, 'y')}, {"tags", std::string(200, 't')}, {"imp", 5}, {"pin", false}}},
  };
  for (const auto& c : cases) {
    // Puts a vector back before every update, so that a null afterwards can only come from that
    // update. A change of case alone, "Went" to "went", is enough to lose it.
    set_vec();
    json args = c.args;
    args["id"] = id;
    EXPECT_EQ(inv.ok("memory_update", args), nullptr);
    const json got = item(id, true);
    for (const auto& [k, v] : c.expect.items()) EXPECT_EQ(got[k], v) << k << " for " << args.dump().substr(0, 80);
    // An update has no say over kind, key or use count.
    EXPECT_EQ(got["kind"], "event");
    EXPECT_EQ(got["key"], "trip");
    EXPECT_EQ(got["used"], 2);
  }
  // An unknown id changes nothing and succeeds.
  EXPECT_EQ(inv.ok("memory_update", {{"id", id + 100}, {"text", "q"}, {"tags", ""}, {"at", 1}}), nullptr);
  // The unknown id did not create a row either.
  EXPECT_EQ(inv.items().size(), 1u);
}

TEST_F(Commands, UsedCommitsALongListOnce) {
  const int64_t a = inv.add({{"kind", "fact"}, {"text", "a"}, {"at", 1}});
  const int64_t b = inv.add({{"kind", "moment"}, {"text", "b"}, {"at", 2}});
  json ids = json::array();
  // Odd steps push `a` and even ones `b`, so each id appears 1000 times and repeats must all be
  // counted.
  for (int i = 0; i < 2000; ++i) ids.push_back(i % 2 ? a : b);
  // The command's own connection, needed because a commit hook sees only commits made on the
  // connection it is set on. The adds above have already opened it; at() would throw otherwise.
  sqlite3* conn = inv.states.get<memory::Memory>().dbs.at("main");
  int commits = 0;
  // The comma expression counts the commit and then returns 0, which lets it go ahead. A nonzero
  // result would make SQLite roll back instead.
  sqlite3_commit_hook(conn, [](void* n) { return ++*static_cast<int*>(n), 0; }, &commits);
  inv.ok("memory_used", {{"ids", ids}});
  // The hook holds a pointer to the local `commits`, so it must be removed before the test returns
  // while the connection lives on.
  sqlite3_commit_hook(conn, nullptr, nullptr);
  // One transaction for the whole list; committing per id would give 2000.
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(item(a)["used"], 1000);
  EXPECT_EQ(item(b)["used"], 1000);
  // The connection is left outside any transaction for the next command.
  EXPECT_TRUE(sqlite3_get_autocommit(conn));
}

TEST_F(Commands, UsedForgetAndForgetAll) {
  const int64_t a = inv.add({{"kind", "fact"}, {"text", "a"}, {"at", 1}});
  const int64_t b = inv.add({{"kind", "fact"}, {"text", "b"}, {"at", 2}, {"pin", true}});
  // `a` is listed twice and ends with 2 uses, `b` with 1. The unknown id 999 is passed over
  // without failing the call, as is the empty list on the next line.
  inv.ok("memory_used", {{"ids", {a, a, b, 999}}});
  inv.ok("memory_used", {{"ids", json::array()}});
  EXPECT_EQ(item(a)["used"], 2);
  EXPECT_EQ(item(b)["used"], 1);

  inv.ok("memory_forget", {{"id", a}});
  // Forgetting an id that does not exist succeeds.
  inv.ok("memory_forget", {{"id", 12345}});
  EXPECT_TRUE(item(a).is_null());

  inv.ok("memory_set", {{"k", "summary"}, {"v", "We talked."}});
  inv.ok("memory_set", {{"k", "on"}, {"v", "0"}});
  inv.ok("memory_set", {{"k", "health"}, {"v", "1"}});
  // memory_set refuses the key vecModel, so the model name is stored through memory_vecs; an empty
  // item list is enough to record it.
  inv.ok("memory_vecs", {{"model", "mini"}, {"items", json::array()}});
  // Removes the memories, pinned ones too, and the summary, but keeps the two switches and the
  // model name.
  inv.ok("memory_forget_all", json::object());
  EXPECT_EQ(inv.ok("memory_all", json::object()),
            json::parse(R"({"items":[],"summary":"","on":false,"health":true,"vecModel":"mini"})"));
}

// Each switch has one value that moves it from its default: only "0" turns "on" off, and only "1"
// turns "health" on. Anything else, such as "off" or "yes", reads as the default. The summary is
// cut to 1200 characters.
TEST_F(Commands, SettingsReadOnlyTheirExactValues) {
  struct Case {
    const char* k;
    std::string v;
    const char* field;
    json expect;
  } cases[] = {
      {"on", "0", "on", false},        {"on", "1", "on", true},          {"on", "off", "on", true},
      {"on", "", "on", true},          {"health", "1", "health", true},  {"health", "yes", "health", false},
      {"health", "0", "health", false}, {"summary", std::string(1300, 's'), "summary", std::string(1200, 's')},
  };
  for (const auto& c : cases) {
    inv.ok("memory_set", {{"k", c.k}, {"v", c.v}});
    EXPECT_EQ(inv.ok("memory_all", json::object())[c.field], c.expect) << c.k << "=" << c.v.substr(0, 10);
  }
  // Each key has one row holding its last write: "0" for health, the empty string for on, and the
  // cut summary. The empty value is stored as given, not replaced by a default.
  EXPECT_EQ(cli_rows(db(), "SELECT k, length(v) AS n FROM meta ORDER BY k"),
            json::parse(R"([{"k":"health","n":1},{"k":"on","n":0},{"k":"summary","n":1200}])"));
}

TEST_F(Commands, VectorsAreStoredAsLittleEndianFloatsAndAnsweredOnlyWhenAsked) {
  const int64_t a = inv.add({{"kind", "fact"}, {"text", "a"}, {"at", 3}});
  const int64_t b = inv.add({{"kind", "fact"}, {"text", "b"}, {"at", 2}});
  const int64_t c = inv.add({{"kind", "fact"}, {"text", "c"}, {"at", 1}});
  // Three kinds of pair in one call: three numbers, an empty vector, and an id with no row, which
  // is ignored. `c` gets nothing, so it shows the state of a row never given a vector.
  inv.ok("memory_vecs", {{"model", "m1"}, {"items", {{a, {1.0, -2.0, 0.1}}, {b, json::array()}, {999, {1}}}}});

  // hex() gives an empty string for both NULL and an empty blob, so typeof() is needed to tell `c`
  // from `b`. For `a`, the three floats are four bytes each: 0000803F is 1.0, 000000C0 is -2.0 and
  // CDCCCC3D is 0.1.
  EXPECT_EQ(cli_rows(db(), "SELECT id, hex(vec) AS v, typeof(vec) AS t FROM memories ORDER BY id"),
            json({{{"id", a}, {"v", "0000803F000000C0CDCCCC3D"}, {"t", "blob"}},
                  {{"id", b}, {"v", ""}, {"t", "blob"}},
                  {{"id", c}, {"v", ""}, {"t", "null"}}}));
  for (const auto& it : inv.items(false)) EXPECT_TRUE(it["vec"].is_null());
  // The list runs from the latest time down, and `a` has the highest, so indexes 0, 1 and 2 are
  // `a`, `b` and `c`.
  const json with = inv.items(true);
  // Each number in the float's shortest form: the page reads back exactly the stored float.
  EXPECT_EQ(with[0]["vec"].dump(), "[1.0,-2.0,0.1]");
  EXPECT_EQ(with[1]["vec"], json::array());
  EXPECT_TRUE(with[2]["vec"].is_null());

  // Written by another program: NaN, infinity and stray trailing bytes.
  cli_script(db(), "UPDATE memories SET vec = X'0000C07F0000807F0000803F0102' WHERE id = " + std::to_string(c) + ";");
  // The 14 bytes hold three whole floats and two left over, which are dropped. NaN and infinity
  // have no form in JSON, so they come back as null without shifting the 1.0 after them.
  EXPECT_EQ(item(c, true)["vec"], json({nullptr, nullptr, 1.0}));

  // The same model keeps other vectors; a new one clears them all first, even with no items.
  inv.ok("memory_vecs", {{"model", "m1"}, {"items", {{b, {4.0}}}}});
  EXPECT_EQ(item(a, true)["vec"], json({1.0, -2.0, 0.1}));
  // Model names are compared by exact case, so "M1" is a new model after "m1".
  inv.ok("memory_vecs", {{"model", "M1"}, {"items", json::array()}});
  EXPECT_EQ(cli_rows(db(), "SELECT count(*) AS n FROM memories WHERE vec IS NOT NULL"), json::parse(R"([{"n":0}])"));
  EXPECT_EQ(inv.ok("memory_all", json::object())["vecModel"], "M1");

  // At most the first 400 pairs; an over-long vector is skipped but counts.
  json items = json::array();
  std::vector<int64_t> ids;
  for (int i = 0; i < 500; ++i) ids.push_back(inv.add({{"kind", "moment"}, {"text", "m"}, {"at", 10 + i}}));
  // Pair 5 carries 5000 numbers, over the limit of 4096. The model is still M1, so the call clears
  // nothing, and the clearing above has left no older vectors to disturb the counts.
  for (int i = 0; i < 500; ++i) items.push_back({ids[i], i == 5 ? json(std::vector<double>(5000, 1.0)) : json({1.5})});
  inv.ok("memory_vecs", {{"model", "M1"}, {"items", items}});
  // 400 pairs are taken and the over-long one among them is skipped, leaving 399. The highest id
  // being ids[399] shows that the skipped pair used up a place: otherwise ids[400] would have been
  // stored too.
  EXPECT_EQ(cli_rows(db(), "SELECT count(*) AS n, min(id) AS lo, max(id) AS hi FROM memories WHERE vec IS NOT NULL"),
            json({{{"n", 399}, {"lo", ids[0]}, {"hi", ids[399]}}}));
  EXPECT_EQ(cli_rows(db(), "SELECT count(*) AS n FROM memories WHERE vec IS NOT NULL AND id = " + std::to_string(ids[5])),
            json::parse(R"([{"n":0}])"));
  // 4096 numbers is still allowed.
  inv.ok("memory_vecs", {{"model", "M1"}, {"items", {{ids[5], std::vector<double>(4096, 0.25)}}}});
  EXPECT_EQ(item(ids[5], true)["vec"].size(), 4096u);

  // Extremes come back as the same float; beyond the float range is infinite, so null.
  const std::vector<double> given = {1e-40, 3.4028234663852886e38, -123456.789, 1e-7, 1e300, -1e300};
  inv.ok("memory_vecs", {{"model", "M1"}, {"items", {{ids[6], given}}}});
  const json back = item(ids[6], true)["vec"];
  // Stops the test here on a wrong size, since the checks below index up to 5.
  ASSERT_EQ(back.size(), given.size());
  // Both sides are narrowed to float because storing rounds: -123456.789 has no exact float form,
  // so comparing doubles would fail.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(static_cast<float>(back[i].get<double>()), static_cast<float>(given[i])) << i;
  EXPECT_TRUE(back[4].is_null());
  EXPECT_TRUE(back[5].is_null());
}

TEST_F(Commands, AllListsNewestFirstWithEveryField) {
  const int64_t old_id = inv.add({{"kind", "chat"}, {"text", "old"}, {"at", 5}});
  const int64_t new_id = inv.add({{"kind", "event"}, {"key", "k"}, {"text", "new"}, {"at", 50}, {"tags", "a,b"},
                                  {"imp", 3}, {"pin", true}, {"meta", "{\"jar\":1}"}});
  const json items = inv.items();
  ASSERT_EQ(items.size(), 2u);
  // Added second but listed first, because its time is 50 against 5.
  EXPECT_EQ(items[0], json({{"id", new_id}, {"kind", "event"}, {"key", "k"}, {"text", "new"}, {"at", 50}, {"used", 0},
                            {"tags", "a,b"}, {"vec", nullptr}, {"imp", 3}, {"pin", true}, {"meta", "{\"jar\":1}"}}));
  EXPECT_EQ(items[1]["id"], old_id);
  // A row added without a key answers null, not an empty string.
  EXPECT_EQ(items[1]["key"], nullptr);

  // Text that is not valid UTF-8 in the file still gives an answer the page can read.
  cli_script(db(), "UPDATE memories SET text = CAST(X'6869FF21' AS TEXT) WHERE id = " + std::to_string(old_id) + ";");
  const json again = inv.items();
  // The byte FF can never occur in UTF-8, so it alone is replaced, by U+FFFD (EF BF BD), and the
  // characters around it stay.
  EXPECT_EQ(again[1]["text"], "hi\xEF\xBF\xBD!");
  // dump() throws on a string that is not valid UTF-8, so a bad byte let through would break the
  // whole answer, not just this row.
  EXPECT_NO_THROW((void)again.dump());
}

TEST_F(Commands, OnlyThePeoplesWindowsHaveAMemory) {
  // A pop-out chat, the pins window or a made-up label: a clear failure and no file.
  for (const std::string label : {"chat-main-1", "pins", "p4", "", "../main", "main "}) {
    // Reads and writes are both tried, with arguments that are valid, so the label is the only
    // reason left to refuse. The match is exact: "main " with a trailing space is refused like the
    // rest.
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, json>>{
             {"memory_all", json::object()},
             {"memory_add", {{"kind", "fact"}, {"text", "x"}, {"at", 1}}},
             {"memory_set", {{"k", "on"}, {"v", "0"}}},
             {"memory_forget_all", json::object()}}) {
      EXPECT_EQ(fail_text(inv.call(cmd, args, label)), memory::kNotAMemoryWindow) << cmd << " " << label;
    }
  }
  std::error_code ec;
  // The folder itself may exist, as long as nothing was created in it.
  EXPECT_FALSE(fs::exists(tmp.str("data"), ec) && !fs::is_empty(tmp.str("data"), ec));
  for (const std::string label : {"main", "p2", "p3"}) {
    // The label picks the database, so this first add for each window is what creates the file
    // checked on the next line.
    EXPECT_GT(inv.add({{"kind", "fact"}, {"text", "x"}, {"at", 1}}, label), 0) << label;
    EXPECT_TRUE(fs::exists(tmp.str("data/" + memory::memory_db_name(label)))) << label;
  }
}
