/*
 * Checks folder lookup, per-window folders, unique file naming and the list of granted read paths
 * by writing real files under the fixture's home and comparing the paths that come back. Settings
 * files, person names and grants change what later calls answer, so each test sets up its state
 * before it asks. The naming tests go from single calls through an exhausted number range to eight
 * threads competing for one name. The grants test has no fixture and clears the shared list
 * itself, before and after.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "agent/grants.h"
#include "drop/drop_env.h"
#include "drop/folders.h"
#include "platform/known_folders.h"

namespace fs = std::filesystem;
using namespace q;
using q::test::slurp;
using q::test::spit;

namespace {

class Folders : public q::test::TempHome {};

TEST_F(Folders, KnownFoldersFollowTheUserDirsFile) {
  using platform::KnownFolder;
  // No settings file: the English names under home.
  EXPECT_EQ(platform::known_folder(KnownFolder::Pictures), home / "Pictures");
  EXPECT_EQ(platform::known_folder(KnownFolder::Downloads), home / "Downloads");

  // One line per parsing rule: a comment, a $HOME prefix, an absolute path with escaped quotes and
  // a trailing slash, and a relative path. The slash is dropped, and the relative entry falls back
  // to the English name. The lookups above ran before this file existed, so an answer kept from
  // then would fail here.
  spit(home / ".config" / "user-dirs.dirs",
       "# written by xdg-user-dirs-update\n"
       "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
       "XDG_DOCUMENTS_DIR=\"/srv/Mes \\\"docs\\\"/\"\n"
       "XDG_DOWNLOAD_DIR=\"relative/ignored\"\n");
  EXPECT_EQ(platform::known_folder(KnownFolder::Pictures), home / "Bilder");
  EXPECT_EQ(platform::known_folder(KnownFolder::Documents), fs::path("/srv/Mes \"docs\""));
  EXPECT_EQ(platform::known_folder(KnownFolder::Downloads), home / "Downloads");

  // "$HOME" alone means the home folder itself (the desktop's way of turning one off).
  spit(home / ".config" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME\"\n");
  EXPECT_EQ(platform::known_folder(KnownFolder::Pictures), home);
}

TEST_F(Folders, UserFoldersPerWindow) {
  spit(home / ".config" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");

  // The flag picks the base: true gives the pictures folder, false the drop folder. The folder
  // exists once the call returns.
  auto main_pics = drop::user_folder("main", true);
  ASSERT_TRUE(main_pics.ok()) << main_pics.error;
  EXPECT_EQ(main_pics.path, home / "Bilder" / "Quorins");
  EXPECT_TRUE(fs::is_directory(main_pics.path));

  // A person whose window never named itself gets the label; a name is cleaned.
  EXPECT_EQ(drop::user_folder("p6", false).path, drops() / "p6");
  // The colon and the question mark each become an underscore, so "Ana:?" gives "Ana__".
  drop::person_folder("p5", "Ana:?");
  EXPECT_EQ(drop::user_folder("p5", false).path, drops() / "Ana__");
  // A later name replaces the earlier one, and the leading "../" is removed so that a name can't
  // climb out of the base folder.
  drop::person_folder("p5", "../Bo");
  EXPECT_EQ(drop::user_folder("p5", true).path, home / "Bilder" / "Quorins" / "Bo");

  // The main window always uses the base folders.
  drop::person_folder("main", "Zed");
  EXPECT_EQ(drop::user_folder("main", false).path, drops());
}

TEST_F(Folders, UserFolderReportsTheSystemsRefusal) {
  // The drop folder lies below Documents, so a plain file of that name makes creating it fail.
  spit(home / "Documents", "a file where the folder should be");
  auto r = drop::user_folder("main", false);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error.find("(os error "), std::string::npos) << r.error;
}

TEST_F(Folders, PhoneBackupFolder) {
  EXPECT_EQ(drop::phone_backup_folder("").path, pictures() / "Phone");
  // Under the default base a person's name comes before "Phone". With a chosen place, a named
  // person gets place/Ana with no "Phone" level, and only the unnamed case adds one.
  EXPECT_EQ(drop::phone_backup_folder("Ana").path, pictures() / "Ana" / "Phone");
  // Asking for the backup path must not create it, unlike user_folder.
  EXPECT_FALSE(fs::exists(pictures() / "Phone"));
  const fs::path place = home / "Elsewhere";
  EXPECT_EQ(drop::phone_backup_folder("", place).path, place / "Phone");
  EXPECT_EQ(drop::phone_backup_folder("Ana", place).path, place / "Ana");
}

TEST_F(Folders, UniqueNamesNumberBeforeTheLastDot) {
  struct Case {
    std::vector<std::string> present;
    std::string wanted, expected;
  };
  // The number goes before the last dot, so "archive.tar.gz" becomes "archive.tar (2).gz". A
  // leading dot doesn't start an extension, so ".profile" gets its number at the end, while a
  // trailing dot stays behind the number.
  const Case cases[] = {
      {{}, "report.pdf", "report.pdf"},
      {{"report.pdf"}, "report.pdf", "report (2).pdf"},
      {{"report.pdf", "report (2).pdf"}, "report.pdf", "report (3).pdf"},
      {{"photo.jpg"}, "photo.jpg", "photo (2).jpg"},
      {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (2).gz"},
      {{".profile"}, ".profile", ".profile (2)"},
      {{"README"}, "README", "README (2)"},
      {{"notes."}, "notes.", "notes (2)."},
  };
  for (const auto& c : cases) {
    const fs::path dir = home / "u";
    // Each case starts from an empty folder, otherwise names left by the previous one would count
    // as taken.
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& p : c.present) spit(dir / p, "x");
    EXPECT_EQ(drop::unique_file_path(dir, c.wanted), dir / c.expected) << c.wanted;
  }
  // A dangling link is a taken name too: moving onto it would replace it.
  const fs::path dir = home / "u";
  // The target doesn't exist, so a check that follows links would call this name free.
  fs::create_symlink(home / "nowhere", dir / "link.txt");
  EXPECT_EQ(drop::unique_file_path(dir, "link.txt"), dir / "link (2).txt");
}

TEST_F(Folders, AllNumbersTakenFallsBackToTheClock) {
  const fs::path dir = home / "full";
  fs::create_directories(dir);
  spit(dir / "a.txt", "");
  // Together with "a.txt" this takes every number from 2 to 9999, which leaves no short number to
  // hand out.
  for (int i = 2; i < 10000; ++i) spit(dir / ("a (" + std::to_string(i) + ").txt"), "");
  const std::string got = drop::unique_file_path(dir, "a.txt").filename().string();
  ASSERT_EQ(got.substr(0, 3), "a (");
  // Cuts off the 3 characters of "a (" and the 5 of ").txt": a 27-character name leaves 19 digits.
  const std::string digits = got.substr(3, got.size() - 3 - 5);
  EXPECT_EQ(got.substr(got.size() - 5), ").txt");
  EXPECT_GT(digits.size(), 15u) << got;  // nanoseconds since 1970
  EXPECT_TRUE(std::all_of(digits.begin(), digits.end(), ::isdigit)) << got;
}

// Many writers that want one name at once: every file arrives, none replaces another.
TEST_F(Folders, ConcurrentMovesAndCreatesNeverReplace) {
  const fs::path src = home / "src", dst = home / "dst";
  fs::create_directories(src);
  fs::create_directories(dst);
  // Makes 8 * 40 = 320 files. Even threads move a finished file in and odd threads create one in
  // place, so both ways compete for the same names.
  constexpr int kThreads = 8, kEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Each tag, such as "3-17", is written once, so the contents identify the writer whatever
        // name the file got.
        const std::string tag = std::to_string(t) + "-" + std::to_string(i);
        if (t % 2 == 0) {
          spit(src / tag, tag);
          auto r = drop::move_to_unique_path(src / tag, dst, "photo.jpg");
          ASSERT_TRUE(r.ok()) << r.error;
        } else {
          auto f = drop::create_unique_file(dst, "photo.jpg");
          ASSERT_TRUE(f.ok()) << f.error;
          ASSERT_EQ(::write(f.fd, tag.data(), tag.size()), static_cast<ssize_t>(tag.size()));
          ::close(f.fd);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> contents;
  for (const auto& e : fs::directory_iterator(dst)) contents.insert(slurp(e.path()));
  // A replaced file would take its tag with it, and the set would hold fewer than 320 entries.
  EXPECT_EQ(contents.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_TRUE(fs::is_empty(src));
}

TEST(ReadGrants, KeepTheNewestSixtyFourExactPaths) {
  using namespace q::agent;
  // Grants belong to the process, not to a test, so leftovers would upset the counts below.
  for (const auto& p : granted_read_paths()) revoke_read_path(p);
  // Grants 65 paths, one more than the list keeps, so the oldest, "/g/0", falls out and "/g/1"
  // moves to the front.
  for (int i = 0; i <= 64; ++i) grant_read_path("/g/" + std::to_string(i));
  EXPECT_FALSE(is_read_path_granted("/g/0"));
  EXPECT_TRUE(is_read_path_granted("/g/1"));
  EXPECT_TRUE(is_read_path_granted("/g/64"));
  EXPECT_EQ(granted_read_paths().size(), 64u);
  EXPECT_EQ(granted_read_paths().front(), "/g/1");

  grant_read_path("/a/B.txt");
  // Granting a path twice takes two revokes to undo: after the first one below it is still
  // readable.
  grant_read_path("/a/B.txt");
  // Paths are compared as exact text: other letter case, backslashes or a doubled slash don't
  // match.
  EXPECT_FALSE(is_read_path_granted("/a/b.txt"));
  EXPECT_FALSE(is_read_path_granted("\\a\\B.txt"));
  EXPECT_FALSE(is_read_path_granted("/a//B.txt"));
  revoke_read_path("/a/B.txt");
  EXPECT_TRUE(is_read_path_granted("/a/B.txt"));
  revoke_read_path("/a/B.txt");
  EXPECT_FALSE(is_read_path_granted("/a/B.txt"));
  const auto before = granted_read_paths();
  revoke_read_path("/not/there");
  EXPECT_EQ(granted_read_paths(), before);
  for (const auto& p : granted_read_paths()) revoke_read_path(p);
}

}  // namespace
