// backup_verify against sha256sum, and backup_forget.
#include <sys/stat.h>
#include <sys/time.h>

#include <cctype>

#include <gmock/gmock.h>

#include "backup/backup.h"
#include "backup/hash_cache.h"
#include "backup_env.h"
#include "common/text.h"

namespace q::test {
namespace {

// Runs the backup_verify and backup_forget commands through an invoker, on pictures and index
// files laid out in the fixture's folders. A test stores a picture together with its index line,
// takes the expected hash from sha256sum, changes files or settings, and then compares the reply.
// The app folder must exist before a line is appended, because opening a stream creates no
// folders. The window label or the member's name decides which index a call reads.
std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, hence the cast through unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class Verify : public BackupHome {
 protected:
  Invoker inv;
  void SetUp() override {
    // This override hides the base one, so the folders exist only if it is called here.
    BackupHome::SetUp();
    backup::register_backup_commands(inv.dispatcher);
  }
  // Stores a file and its index line; answers its path.
  fs::path store(const fs::path& index, const std::string& id, const std::string& name, const std::string& bytes) {
    const fs::path p = pictures() / "Phone" / name;
    write_file(p, bytes);
    // Append mode lets several calls build up one index. The recorded size is that of the bytes
    // just written, so a later rewrite of another length no longer agrees with it.
    std::ofstream(index, std::ios::app) << *had_json_line(id, HadRecord{std::string(64, '0'), p.string(), bytes.size()})
                                        << "\n";
    return p;
  }
  shell::Reply verify(const json& items, const std::string& label = "main", const json& who = nullptr) {
    json args = {{"items", items}};
    // A null `who` leaves the key out, while an empty string is still sent; the "bad name" check
    // below relies on that.
    if (!who.is_null()) args["who"] = who;
    return inv.call("backup_verify", args, label);
  }
};

TEST_F(Verify, AnswersTheIdsWhoseCopiesHashToTheGivenPrefix) {
  const fs::path index = app_dir() / "backup-index.jsonl";
  fs::create_directories(app_dir());
  const fs::path a = store(index, "100", "a.jpg", "photo a");
  const fs::path b = store(index, "200", "b.jpg", "photo b");
  const fs::path c = store(index, "300", "c.jpg", "photo c");
  const fs::path d = store(index, "400", "d.jpg", "photo d");
  // Both hashes are taken before the files change, so the one for c.jpg describes content that is
  // gone by the time of the call.
  const std::string sha_a = sha256sum(a);
  const std::string sha_c = sha256sum(c);
  fs::remove(b);                                    // deleted
  write_file(c, "photo c, longer");                 // resized
  fs::remove(d);
  fs::create_directories(d);                        // turned into a folder

  // Three of the twelve items match: the full hash, 16 upper-case digits, and 20 digits beside an
  // extra key. Fifteen digits are too few, 65 too many, and 15 plus "g" has the length but is not
  // hex.
  const json items = {
      {{"id", "100"}, {"sha", sha_a}},
      {{"id", "100"}, {"sha", upper(sha_a.substr(0, 16))}},
      {{"id", "100"}, {"sha", sha_a.substr(0, 15)}},
      {{"id", "100"}, {"sha", sha_a + "0"}},
      {{"id", "100"}, {"sha", sha_a.substr(0, 15) + "g"}},
      {{"id", "999"}, {"sha", sha_a}},
      {{"id", "200"}, {"sha", sha_a}},
      {{"id", "300"}, {"sha", sha_c}},
      {{"id", "400"}, {"sha", sha_a}},
      "100",
      {{"id", "100"}},
      {{"id", "100"}, {"sha", sha_a.substr(0, 20)}, {"more", 1}},
  };
  auto r = verify(items);
  ASSERT_FALSE(is_fail(r)) << fail_text(r);
  // An id comes back once per matching item, so repeats are not merged.
  EXPECT_EQ(value_of(r), json({"100", "100", "100"}));

  // The hash is now cached; a touched file of the same size is hashed afresh.
  EXPECT_EQ(backup::load_checked(index)->map.at(a.string()).sha, sha_a);
  // Both texts are 7 bytes long, so the size cannot give the change away.
  write_file(a, "photo A");
  // A fixed, far-off time makes the timestamp differ even if both writes fall within one clock
  // tick.
  timeval later[2] = {{2000000000, 0}, {2000000000, 0}};
  ::utimes(a.c_str(), later);
  const json again = {{{"id", "100"}, {"sha", sha_a}}, {{"id", "100"}, {"sha", sha256sum(a)}}};
  EXPECT_EQ(value_of(verify(again)), json({"100"}));
  // Asked alone, the new hash matches, so the single answer above came from it and not from the
  // old one.
  EXPECT_EQ(value_of(verify(json::array({again[1]}))), json({"100"}));
}

TEST_F(Verify, LimitsAndWhichIndexIsRead) {
  fs::create_directories(app_dir());
  const fs::path p = store(app_dir() / "backup-index-p2.jsonl", "500", "p2.jpg", "p2 photo");
  const fs::path q = store(app_dir() / "backup-index-family-Ana.jsonl", "600", "ana.jpg", "ana photo");
  const json item_p = {{"id", "500"}, {"sha", sha256sum(p)}};
  const json item_q = {{"id", "600"}, {"sha", sha256sum(q)}};

  // Each call sends both items; only the one listed in the index it reads is answered.
  EXPECT_EQ(value_of(verify({item_p, item_q}, "p2")), json({"500"}));
  EXPECT_EQ(value_of(verify({item_p, item_q}, "main", "Ana")), json({"600"}));
  EXPECT_EQ(value_of(verify({item_p, item_q})), json::array());  // no index for main yet

  // Answers keep the order of the items, whichever worker checked them.
  json items = json::array(), want = json::array();
  // Ids run from 709 down to 700, so an answer sorted by id would fail.
  for (int i = 9; i >= 0; --i) {
    const std::string id = std::to_string(700 + i);
    const fs::path f = store(app_dir() / "backup-index-p2.jsonl", id, id + ".jpg", "photo " + id);
    items.push_back({{"id", id}, {"sha", sha256sum(f)}});
    want.push_back(id);
  }
  EXPECT_EQ(value_of(verify(items, "p2")), want);

  // The limit counts items, not distinct ids: 500 copies of one pass, 501 are refused.
  EXPECT_EQ(value_of(verify(json(std::vector<json>(500, item_p)), "p2")).size(), 500u);
  EXPECT_EQ(fail_text(verify(json(std::vector<json>(501, item_p)), "p2")), "too many");
  EXPECT_EQ(fail_text(verify(json::array({item_p}), "main", "")), "bad name");
  EXPECT_EQ(fail_text(verify(json::array({item_p}), "main", "phone")), "bad name");
  EXPECT_THAT(fail_text(inv.call("backup_verify", json::object())), ::testing::HasSubstr("`items`"));

  // The same item verified above; now that Ana's place points to a missing folder, the call fails
  // instead of answering an empty list.
  write_file(app_dir() / "backup-places.json", json{{"Ana", "/no/such/drive"}}.dump());
  EXPECT_EQ(fail_text(verify(json::array({item_q}), "main", "Ana")), "away");
}

TEST_F(Verify, ForgetTrashesOnlyTheMembersPhoneFolder) {
  const fs::path member = pictures() / "Ann";
  write_file(member / "Phone" / "2024" / "01" / "x.jpg", "x");
  write_file(member / "selfie.jpg", "mine");  // the person's own picture stays
  const fs::path drive = home / "drive";
  write_file(drive / "Ann" / "y.jpg", "y");
  write_file(app_dir() / "backup-places.json", json{{"Ann", drive.string()}, {"", drive.string()}}.dump());
  const fs::path index = app_dir() / "backup-index-family-Ann.jsonl";
  write_file(index, "");
  auto cache = backup::load_checked(index);
  // Without this, the check further down that the file is gone could pass for a file never made.
  ASSERT_TRUE(fs::exists(backup::checked_path(index)));

  auto r = inv.call("backup_forget", {{"who", "Ann"}});
  ASSERT_FALSE(is_fail(r)) << fail_text(r);
  EXPECT_EQ(value_of(r), json({{"kept", (drive / "Ann").string()}}));
  EXPECT_FALSE(fs::exists(member / "Phone"));
  EXPECT_TRUE(fs::exists(member / "selfie.jpg"));
  bool in_trash = false;
  // The trashed folder's new name is not assumed; it is found by what it holds, with "Phone"
  // itself as the entry.
  for (const auto& e : fs::directory_iterator(trash_files()))
    in_trash = in_trash || fs::exists(e.path() / "2024" / "01" / "x.jpg");
  EXPECT_TRUE(in_trash);
  EXPECT_TRUE(fs::exists(drive / "Ann" / "y.jpg"));
  EXPECT_FALSE(fs::exists(index));
  EXPECT_FALSE(fs::exists(backup::checked_path(index)));
  EXPECT_NE(backup::load_checked(index), cache);  // a fresh cache from here on
  // Only Ann's entry goes; the one under the empty name stays, though it points to the same drive.
  EXPECT_EQ(backup::load_backup_places(), (backup::PlacesMap{{"", drive.string()}}));

  r = inv.call("backup_forget", {{"who", "Nobody"}});
  // An unknown name is no failure: there is just no kept folder to report.
  EXPECT_EQ(value_of(r), json({{"kept", nullptr}}));
  EXPECT_EQ(fail_text(inv.call("backup_forget", {{"who", ""}})), "bad name");
}

}  // namespace
}  // namespace q::test
