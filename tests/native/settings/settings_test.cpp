// The settings the native side keeps for the pages, through the commands as a page calls them,
// with the file read back as another reader would.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "memory/memory.h"
#include "people/people.h"
#include "settings/settings.h"
#include "support/fake_app.h"

namespace q {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Each test gets a fresh folder with the settings and memory state placed in it, and works through
// registered commands. A test can therefore compare what a window is told with what the file
// holds.
struct Kept : ::testing::Test {
  fs::path dir;
  test::Invoker inv;

  void SetUp() override {
    // mkdtemp writes the final name into this text, so it must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/quorins-kept-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    settings::manage_kept_settings(inv.states, dir.string());
    memory::manage_memory(inv.states, dir.string());
    settings::register_settings_commands(inv.dispatcher);
    // close_person comes from here; the test that removes a person calls it through the same
    // dispatcher.
    people::register_people_commands(inv.dispatcher);
  }
  void TearDown() override { fs::remove_all(dir); }

  shell::Reply call(const std::string& name, const json& args, const std::string& label = "main") {
    return inv.call(name, args, label);
  }
  // Folds both outcomes into one string, the failure's words or the value as JSON, so a successful
  // write reads "null".
  std::string keep(const std::string& key, const json& value, int64_t at, const std::string& label = "main") {
    const shell::Reply r = call("keep_setting", {{"key", key}, {"value", value}, {"at", at}}, label);
    return test::is_fail(r) ? test::fail_text(r) : test::value_of(r).dump();
  }
  json kept(const std::string& label = "main") { return test::value_of(call("kept_settings", json::object(), label)); }
  // Bypasses the commands. A missing or broken file makes parse throw, which fails the test.
  json file() {
    std::ifstream in(dir / settings::kKeptFile);
    return json::parse(in);
  }
};

TEST_F(Kept, ValuesAreKeptWithTheirTimeAndTheLaterWriteStays) {
  EXPECT_EQ(kept(), json::object());
  EXPECT_EQ(keep("quorins.ontop", "behind", 100), "null");
  EXPECT_EQ(keep("quorins.people", R"(["p2"])", 100), "null");
  EXPECT_EQ(keep("quorins.p2.adult", "yes", 150, "p2"), "null");
  // Arriving out of order: the older write is dropped.
  EXPECT_EQ(keep("quorins.ontop", "front", 90), "null");
  EXPECT_EQ(keep("quorins.agents", "ask", 200), "null");
  // Keeping null does not remove the key. The entry stays with its time of 300, so a late write
  // from before then can still be recognised as older.
  EXPECT_EQ(keep("quorins.agents", nullptr, 300), "null");
  const json want = {
      {"quorins.ontop", {{"v", "behind"}, {"at", 100}}},
      {"quorins.people", {{"v", R"(["p2"])"}, {"at", 100}}},
      {"quorins.p2.adult", {{"v", "yes"}, {"at", 150}}},
      {"quorins.agents", {{"v", nullptr}, {"at", 300}}},
  };
  EXPECT_EQ(kept(), want);
  EXPECT_EQ(kept("p3"), want) << "every bot window reads the whole file";
  EXPECT_EQ(file(), want);
  EXPECT_EQ(fs::status(dir / settings::kKeptFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Kept, OnlyAWindowsOwnKeptSettingsAreTaken) {
  // One character over the limit; the last write of this test shows that 1000 are still taken.
  const std::string big(1001, 'x');
  for (const auto& [key, value, label] : std::vector<std::tuple<std::string, json, std::string>>{
           {"quorins.theirName", "Ann", "main"},       // not a kept setting
           {"quorins.p2.ontop", "front", "main"},      // another person's
           {"quorins.ontop", "front", "p2"},           // the main window's, from p2
           {"quorins.p3.agents", "on", "p2"},
           {"quorins.p2.ontop", "front", "chat-p2-1"},  // a pop-out is no bot window
           {"quorins.people", "[]", "pins"},
           {"quorins.ontop", big, "main"},
           {"quorins.ontopx", "front", "main"},
           {"../quorins.ontop", "front", "main"},
       })
    EXPECT_EQ(keep(key, value, 1, label), "not allowed") << key << " from " << label;
  // A refused write leaves no trace, not even an empty file.
  EXPECT_EQ(kept(), json::object());
  EXPECT_FALSE(fs::exists(dir / settings::kKeptFile));
  // This key names no person, and p3 may write it although pins was refused above.
  EXPECT_EQ(keep("quorins.people", "[]", 1, "p3"), "null");
  EXPECT_EQ(keep("quorins.p3.ontop", std::string(1000, 'y'), 1, "p3"), "null");
}

TEST_F(Kept, AFileOfTheWrongShapeReadsAsWhatFitsAndIsReplacedAtTheNextWrite) {
  // Cut-off JSON, valid JSON that is not an object, and bytes that are no JSON at all.
  for (const std::string& bad : {std::string("{\"quorins.ontop\": "), std::string("[1,2]"), std::string("\x01\x02garbage")}) {
    std::ofstream(dir / settings::kKeptFile, std::ios::binary | std::ios::trunc) << bad;
    EXPECT_EQ(kept(), json::object()) << bad;
  }
  std::ofstream(dir / settings::kKeptFile, std::ios::trunc) << json{
      {"quorins.ontop", {{"v", "front"}, {"at", 5}}},
      {"quorins.adult", {{"v", 3}, {"at", 5}}},
      {"quorins.agents", {{"v", "on"}, {"at", "5"}}},
      {"quorins.theirName", {{"v", "Ann"}, {"at", 5}}},
      {"quorins.people", "[\"p2\"]"},
  }.dump();
  // One of five entries fits: adult has a number as its value, agents has its time as text,
  // theirName is not a kept key, and people is not an object. The file was changed behind the
  // commands' back, so the answer has to come from a fresh read.
  EXPECT_EQ(kept(), (json{{"quorins.ontop", {{"v", "front"}, {"at", 5}}}}));
  EXPECT_EQ(keep("quorins.adult", "yes", 6), "null");
  // The write stores only what could be read plus the new value, so the misfits are gone from disk
  // too.
  EXPECT_EQ(file(), (json{{"quorins.ontop", {{"v", "front"}, {"at", 5}}}, {"quorins.adult", {{"v", "yes"}, {"at", 6}}}}));
}

TEST_F(Kept, RemovingAPersonDropsTheirKeptSettingsOnly) {
  EXPECT_EQ(keep("quorins.p2.adult", "yes", 1, "p2"), "null");
  EXPECT_EQ(keep("quorins.p2.ontop", "front", 1, "p2"), "null");
  EXPECT_EQ(keep("quorins.p3.adult", "yes", 1, "p3"), "null");
  EXPECT_EQ(keep("quorins.adult", "yes", 1), "null");
  EXPECT_EQ(keep("quorins.people", R"(["p2","p3"])", 1), "null");
  EXPECT_EQ(test::value_of(call("close_person", {{"who", "p2"}})).dump(), "null");
  // The list under quorins.people still names p2, since only the keys carrying that person's name
  // are dropped.
  EXPECT_EQ(kept(), (json{{"quorins.p3.adult", {{"v", "yes"}, {"at", 1}}},
                          {"quorins.adult", {{"v", "yes"}, {"at", 1}}},
                          {"quorins.people", {{"v", R"(["p2","p3"])"}, {"at", 1}}}}));
}

TEST_F(Kept, AWriteThatCannotReachTheDiskFailsWithItsWords) {
  // With a plain file in the folder's place nothing can be created beneath it, whatever rights the
  // test runs with.
  fs::remove_all(dir);
  std::ofstream(dir.string()) << "a file where the folder should be";
  const std::string got = keep("quorins.ontop", "front", 1);
  // The text must be neither the success value nor the refusal, which leaves the failure of the
  // write itself.
  EXPECT_NE(got, "null");
  EXPECT_NE(got, "not allowed");
  fs::remove(dir);
  fs::create_directories(dir);
}

}  // namespace
}  // namespace q
