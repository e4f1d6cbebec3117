// backup_list: people, months, covers and one month's files.
#include <sys/stat.h>

#include "backup/backup.h"
#include "backup_env.h"
#include "drop/folders.h"

namespace q::test {
namespace {

// Tests lay out plain files under the folders BackupHome provides, then compare the JSON that
// backup_list gives for them. Calls expected to succeed go through list(), while refusals use
// inv.call with fail_text so that the message itself can be checked.
class BackupList : public BackupHome {
 protected:
  Invoker inv;
  void SetUp() override {
    BackupHome::SetUp();
    backup::register_backup_commands(inv.dispatcher);
  }
  // A failed call is recorded without stopping the test, and null comes back. The label says which
  // person is asking: "main" is the unnamed owner, "p2" whoever that label has been tied to.
  json list(const json& args, const std::string& label = "main") {
    auto r = inv.call("backup_list", args, label);
    EXPECT_FALSE(is_fail(r)) << fail_text(r);
    return is_fail(r) ? json() : value_of(r);
  }
  fs::path phone() const { return pictures() / "Phone"; }
  // Keeps the answer's own order, so comparing the result also checks the sorting.
  static json ym_list(const json& answer) {
    json out = json::array();
    for (const auto& m : answer["months"]) out.push_back(m["ym"]);
    return out;
  }
};

TEST_F(BackupList, NothingYet) {
  EXPECT_EQ(list(json::object()), json({{"people", {{{"id", ""}, {"me", true}}}},
                                        {"who", ""},
                                        {"months", json::array()},
                                        {"total", 0},
                                        {"bytes", 0},
                                        {"path", phone().string()},
                                        {"custom", false}}));
}

TEST_F(BackupList, MonthsNewestFirstWithCountsSizesAndCovers) {
  write_file(phone() / "2024" / "12" / "a.jpg", "12345");
  write_file(phone() / "2024" / "12" / "B.jpg", "123");
  write_file(phone() / "2024" / "12" / "clip.MP4", "1234567");
  // Six photos are more than a month's four covers. Their names carry a 2024 date while the folder
  // says 2025/01, so the expected month can only come from the folder.
  for (int d = 1; d <= 6; ++d) write_file(phone() / "2025" / "01" / ("IMG_2024050" + std::to_string(d) + ".jpg"), "1");
  // This month ends up holding nothing that counts as an item, so it must be missing from the
  // answer altogether.
  fs::create_directories(phone() / "2025" / "03");
  write_file(phone() / "2025" / "03" / ".jpg", "1");                      // no extension: not an item
  write_file(phone() / "2025" / "03" / ".quorins-backup-1.part", "1");    // a pull in progress
  fs::create_directories(phone() / "2025" / "03" / "x.mp4");              // a folder, not an item
  write_file(phone() / "2023" / "06" / "v1.mov", "1");
  write_file(phone() / "Trip" / "Day1" / "photo.JPG", "1");
  write_file(phone() / "2024" / "IMG_in_year.jpg", "1");                  // not looked at
  // Files directly in the phone folder form the group with the empty ym. Its size is expected to
  // be 0 although they hold 8 bytes.
  write_file(phone() / "loose1.heic", "1234");
  write_file(phone() / "loose2.webm", "1234");

  const json all = list(json::object());
  // Descending text order: "T" sorts above the digits and the empty name comes last.
  EXPECT_EQ(ym_list(all), json({"Trip/Day1", "2025/01", "2024/12", "2023/06", ""}));
  const json& m = all["months"];
  const std::string jan = (phone() / "2025" / "01").string() + "/IMG_2024050";
  EXPECT_EQ(m[1], json({{"ym", "2025/01"}, {"n", 6}, {"videos", 0}, {"size", 6},
                        {"covers", {jan + "6.jpg", jan + "5.jpg", jan + "4.jpg", jan + "3.jpg"}}}));
  const std::string dec = (phone() / "2024" / "12").string();
  // The size is 5 + 3 + 7 = 15 with the video included, but the video gives no cover.
  EXPECT_EQ(m[2], json({{"ym", "2024/12"}, {"n", 3}, {"videos", 1}, {"size", 15},
                        {"covers", {dec + "/a.jpg", dec + "/B.jpg"}}}));
  EXPECT_EQ(m[3]["covers"], json::array());  // only a video
  EXPECT_EQ(m[4], json({{"ym", ""}, {"n", 2}, {"videos", 1}, {"size", 0}, {"covers", {(phone() / "loose1.heic").string()}}}));
  // The total is 1 + 6 + 3 + 1 + 2 = 13 files. The bytes are 1 + 6 + 15 + 1 = 23, with the loose
  // files adding 0.
  EXPECT_EQ(all["total"], 13);
  EXPECT_EQ(all["bytes"], 23);

  const json month = list({{"month", "2024/12"}});
  EXPECT_EQ(month["path"], dec);
  ASSERT_EQ(month["files"].size(), 3u);
  // Names descend by byte value, c (99), a (97), B (66). Newest written first would have put B.jpg
  // before a.jpg.
  EXPECT_EQ(month["files"][0]["name"], "clip.MP4");
  EXPECT_EQ(month["files"][0]["video"], true);
  EXPECT_EQ(month["files"][0]["size"], 7);
  struct stat st {};
  ::stat((phone() / "2024" / "12" / "clip.MP4").c_str(), &st);
  // The time is in whole milliseconds, cut and not rounded: 12 s and 345678901 ns give 12345.
  EXPECT_EQ(month["files"][0]["t"], uint64_t(st.st_mtim.tv_sec) * 1000 + uint64_t(st.st_mtim.tv_nsec) / 1000000);
  EXPECT_EQ(month["files"][1]["name"], "a.jpg");
  // An empty month asks for the loose files, and a well-formed month that does not exist gives an
  // empty list, not a failure.
  EXPECT_EQ(list({{"month", ""}})["files"].size(), 2u);
  EXPECT_EQ(list({{"month", "1999/01"}})["files"], json::array());

  // "Trip/Day1" appears in the months list, yet asking for it by name is refused.
  for (const char* bad : {"Trip/Day1", "2024-05", "24/05", "2024/5"})
    EXPECT_EQ(fail_text(inv.call("backup_list", {{"month", bad}})), "bad month") << bad;
}

TEST_F(BackupList, PeopleFromFoldersWindowsFamilyAndPlaces) {
  fs::create_directories(phone());
  fs::create_directories(pictures() / "Zed" / "Phone");
  fs::create_directories(pictures() / "NoPhone");
  drop::person_folder("p2", "Sam");
  // Of the extra names, "phone" is dropped whatever its case and Zed is already there from his
  // folder, so Ana alone is added. NoPhone lacks a Phone folder and does not count as a person.
  const json p2 = list({{"also", {"Ana", "phone", "Zed"}}}, "p2");
  EXPECT_EQ(p2["who"], "Sam");
  json ids = json::array();
  for (const auto& p : p2["people"]) ids.push_back(p);
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids[0], json({{"id", ""}, {"me", false}}));
  // Folders come in listing order; both must be there.
  EXPECT_TRUE((ids[1] == json({{"id", "Sam"}, {"me", true}}) && ids[2] == json({{"id", "Zed"}, {"me", false}})) ||
              (ids[2] == json({{"id", "Sam"}, {"me", true}}) && ids[1] == json({{"id", "Zed"}, {"me", false}})));
  EXPECT_EQ(ids[3], json({{"id", "Ana"}, {"me", false}}));
  EXPECT_EQ(p2["path"], (pictures() / "Sam" / "Phone").string());

  const json ana = list({{"who", "Ana"}, {"also", {"Ana"}}});
  EXPECT_EQ(ana["path"], (pictures() / "Ana" / "Phone").string());
  EXPECT_EQ(ana["months"], json::array());

  // Bob has neither a folder nor a mention in "also", so the answer has an empty path and no
  // totals.
  const json bob = list({{"who", "Bob"}});
  EXPECT_EQ(bob["who"], "Bob");
  EXPECT_EQ(bob["path"], "");
  EXPECT_FALSE(bob.contains("total"));

  // A place whose drive is gone: the away answer, for a month too. Place keys are people.
  write_file(app_dir() / "backup-places.json", json{{"Kim", "/no/such/drive"}, {"", "/no/such/drive"}}.dump());
  // The nonsense month does not give "bad month" here: a missing drive is answered before the
  // month is checked.
  for (const json& args : {json{{"who", "Kim"}}, json{{"who", "Kim"}, {"month", "nonsense"}}}) {
    EXPECT_EQ(list(args)["away"], true);
    EXPECT_EQ(list(args)["path"], "/no/such/drive/Kim");
    EXPECT_EQ(list(args)["custom"], true);
  }
  EXPECT_EQ(list(json::object())["path"], "/no/such/drive/Phone");
}

}  // namespace
}  // namespace q::test
