// Backup places and the folder commands.
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "backup/backup.h"
#include "backup_env.h"
#include "drop/folders.h"

namespace q::test {
namespace {

// Covers where copies go: choosing a place, reading the stored places back, showing a backup path
// and counting copies. The tests share one JSON file of places, which some fill through the
// command and others write directly to start from a known state.
class Places : public BackupHome {
 protected:
  Invoker inv;
  void SetUp() override {
    BackupHome::SetUp();
    backup::register_backup_commands(inv.dispatcher);
  }
  // Maps a person's name to the chosen folder, with "" for the owner. The stored value is the
  // folder as chosen; the person's sub-folder is added when the place is used.
  fs::path places_file() const { return app_dir() / "backup-places.json"; }
};

TEST_F(Places, SetChecksTheFolderStoresItAndAnswersTheReceivingFolder) {
  const fs::path drive = home / "Copies";
  fs::create_directories(drive);
  write_file(home / "a-file", "x");

  // The spaces around the path must be trimmed before it is checked and stored.
  auto r = inv.call("backup_place_set", {{"who", ""}, {"path", "  " + drive.string() + "  "}});
  ASSERT_FALSE(is_fail(r)) << fail_text(r);
  EXPECT_EQ(value_of(r), json({{"path", (drive / "Phone").string()}, {"custom", true}}));
  EXPECT_EQ(slurp_file(places_file()), "{\"\":" + json(drive.string()).dump() + "}");
  // The folder that receives the copies is what gets allowed, so the check names the sub-folder
  // and not the drive.
  EXPECT_TRUE(inv.app.allowed.count((drive / "Phone").string()));

  // Two people can share one drive because each gets a sub-folder: Phone for the owner, Ann for
  // Ann.
  r = inv.call("backup_place_set", {{"who", "Ann"}, {"path", drive.string()}});
  EXPECT_EQ(value_of(r), json({{"path", (drive / "Ann").string()}, {"custom", true}}));
  // A null path removes the entry, so Ann goes back to the default folder and the stored map keeps
  // just the owner.
  r = inv.call("backup_place_set", {{"who", "Ann"}, {"path", nullptr}});
  EXPECT_EQ(value_of(r), json({{"path", (pictures() / "Ann" / "Phone").string()}, {"custom", false}}));
  EXPECT_EQ(backup::load_backup_places(), (backup::PlacesMap{{"", drive.string()}}));

  const std::string before = slurp_file(places_file());
  struct Row {
    json args;
    std::string why;
  };
  // /proc exists and is a folder, so it passes the reach check and fails when something is written
  // there. The last row shows that the name is checked even when a place is being cleared.
  const std::vector<Row> refused = {
      {{{"who", ""}, {"path", "Copies"}}, "I can't reach that folder."},
      {{{"who", ""}, {"path", (home / "a-file").string()}}, "I can't reach that folder."},
      {{{"who", ""}, {"path", "/no/such/drive"}}, "I can't reach that folder."},
      {{{"who", ""}, {"path", "/proc"}}, "That folder won't let me save there."},
      {{{"who", "Phone"}, {"path", drive.string()}}, "bad name"},
      {{{"who", "pHoNe"}, {"path", nullptr}}, "bad name"},
  };
  for (const auto& row : refused) EXPECT_EQ(fail_text(inv.call("backup_place_set", row.args)), row.why) << row.args.dump();
  // A refused request must leave the stored places byte for byte as they were.
  EXPECT_EQ(slurp_file(places_file()), before);
  // The trial file used to test writing must not stay behind.
  EXPECT_FALSE(fs::exists(drive / ".quorins-test"));
}

// A folder on a disk with no room left: a small tmpfs of the test's own, filled up, in a
// private mount namespace.
TEST_F(Places, AFolderOnAFullDiskIsSaidToBeFull) {
  // Mounting needs rights that an ordinary user lacks. The variable marks the inner run, which has
  // its own user and mount namespaces; without it the test hands over to that run and returns its
  // result.
  if (!std::getenv("QUORINS_BACKUP_MOUNTNS")) return rerun_under_unshare("-rm", "QUORINS_BACKUP_MOUNTNS");
  const fs::path disk = home / "Stick";
  fs::create_directories(disk);
  // This must stop the test on failure, because the loop below would otherwise fill the real disk
  // under the home folder.
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
  {
    const int fd = ::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    // Writes until the disk takes no more. 64k holds at most 16 blocks of 4096 bytes, so the loop
    // ends quickly.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  const std::string before = slurp_file(places_file());
  EXPECT_EQ(fail_text(inv.call("backup_place_set", {{"who", ""}, {"path", disk.string()}})), "That folder's disk is full.");
  EXPECT_EQ(slurp_file(places_file()), before);
  // Even when writing the trial file fails for lack of room, its name must not remain.
  EXPECT_FALSE(fs::exists(disk / ".quorins-test"));
  ::umount(disk.c_str());
}

TEST_F(Places, FileReadingAndStartUpAllowances) {
  const fs::path a = home / "A", b = home / "B";
  write_file(places_file(), json{{"", a.string()}, {"Ann", b.string()}}.dump());
  // The receiving folder is worked out from the stored text alone, so neither A nor B has to
  // exist.
  EXPECT_EQ(backup::custom_backup_place(""), a / "Phone");
  EXPECT_EQ(backup::custom_backup_place("Ann"), b / "Ann");
  EXPECT_FALSE(backup::custom_backup_place("Bob"));
  EXPECT_FALSE(backup::backup_place_reachable("Ann"));  // not there yet
  // Bob has no place of his own, and that counts as reachable.
  EXPECT_TRUE(backup::backup_place_reachable("Bob"));
  backup::allow_backup_places(inv.app);
  // Both folders are allowed at start-up although their drives are not there yet.
  EXPECT_EQ(inv.app.allowed, (std::set<std::string>{(a / "Phone").string(), (b / "Ann").string()}));

  // One value of the wrong type discards the whole map, including the good entry beside it. A
  // top-level array and broken JSON also read as no places at all.
  for (const char* bad : {"{\"\":\"/x\",\"Ann\":3}", "[\"/x\"]", "{nope"}) {
    write_file(places_file(), bad);
    EXPECT_TRUE(backup::load_backup_places().empty()) << bad;
  }
}

TEST_F(Places, ShowAcceptsOnlyBackupPaths) {
  // A stand-in file manager that notes what it was asked to open.
  const fs::path bin = home / "bin";
  const fs::path noted = home / "opened.txt";
  // The script writes to a temporary name and then renames it, so the polling below can't find the
  // note half written.
  write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + noted.string() + ".tmp' && mv '" + noted.string() +
                                   ".tmp' '" + noted.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);

  const fs::path photo = pictures() / "Phone" / "2024" / "05" / "IMG_1.jpg";
  write_file(photo, "x");
  const fs::path drive = home / "drive";
  write_file(drive / "elsewhere" / "IMG_2.jpg", "y");
  write_file(places_file(), json{{"Ann", drive.string()}}.dump());

  // The first path leads to an existing backup folder but is refused for its "..". The others lie
  // outside the backups or do not exist.
  for (const fs::path& p : {pictures() / "Phone" / ".." / "Phone" / "2024", fs::path("/etc/hostname"),
                            pictures() / "Phone" / "missing.jpg", home / "opened"}) {
    EXPECT_EQ(fail_text(inv.call("backup_show", {{"path", p.string()}})), "not a backup") << p;
  }
  // Waits up to 3000 × 10 ms, about 30 seconds, since the opener runs on its own. Removing the
  // note keeps the next wait from reading an old one.
  auto wait_noted = [&] {
    for (int i = 0; i < 3000 && !fs::exists(noted); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string s = slurp_file(noted);
    fs::remove(noted);
    return s;
  };
  // Without the file manager's own interface, a file's folder opens.
  ASSERT_EQ(value_of(inv.call("backup_show", {{"path", photo.string()}})), nullptr);
  EXPECT_EQ(wait_noted(), photo.parent_path().string());
  // A stored place counts even outside the person's sub-folder.
  ASSERT_EQ(value_of(inv.call("backup_show", {{"path", (drive / "elsewhere").string()}})), nullptr);
  EXPECT_EQ(wait_noted(), (drive / "elsewhere").string());
}

TEST_F(Places, FolderCountsCopiesButNotLeftovers) {
  drop::person_folder("p2", "Pat");
  write_file(pictures() / "Pat" / "Phone" / "IMG_1.jpg", "x");
  // A text file counts as a copy here, at any depth. The part file and the index do not, which
  // leaves 2.
  write_file(pictures() / "Pat" / "Phone" / "2024" / "01" / "notes.txt", "x");
  write_file(pictures() / "Pat" / "Phone" / "2024" / ".quorins-backup-1.part", "x");
  write_file(pictures() / "Pat" / "Phone" / "backup-index.jsonl", "x");
  auto r = inv.call("backup_folder", {{"open", false}}, "p2");
  EXPECT_EQ(value_of(r), json({{"path", (pictures() / "Pat" / "Phone").string()}, {"n", 2}}));
  r = inv.call("backup_folder", {{"open", false}});
  EXPECT_EQ(value_of(r), json({{"path", (pictures() / "Phone").string()}, {"n", 0}}));
  // The test never makes this folder itself, but it must be there once the command has answered,
  // even with "open" false.
  EXPECT_TRUE(fs::is_directory(pictures() / "Phone"));
}

}  // namespace
}  // namespace q::test
