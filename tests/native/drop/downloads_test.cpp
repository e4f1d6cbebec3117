// The pages' downloads: the part file in the Download folder and the free name it is kept under,
// never replacing a file that was there or that appeared while the download ran.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "drop/downloads.h"
#include "drop/drop_env.h"

namespace fs = std::filesystem;
using namespace q;
using q::test::slurp;
using q::test::spit;

namespace {

// Each test gets an empty home of its own, so the names it expects do not depend on what other
// tests saved.
class Downloads : public q::test::TempHome {
 protected:
  // Only the path: the fixture does not create this folder, so the first start_download of a test
  // has to.
  fs::path folder() const { return home / "Downloads"; }

  // One download as the shell runs it: a part file, the bytes, then the name.
  fs::path save(const std::string& suggested, const std::string& bytes) {
    // The checks in this helper are EXPECT, since ASSERT cannot be used in a function that returns
    // a value. A failed step is reported and the test goes on.
    auto part = drop::start_download(folder());
    EXPECT_TRUE(part.ok()) << part.error;
    spit(part.path, bytes);
    auto kept = drop::keep_download(part.path, suggested);
    EXPECT_TRUE(kept.ok()) << kept.error;
    EXPECT_FALSE(fs::exists(part.path));
    return kept.path;
  }

  // A set, because a directory is listed in no fixed order. Hidden entries are listed too, so a
  // part file left behind would show up in the comparison.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder())) out.insert(e.path().filename().string());
    return out;
  }
};

// Without a user-dirs file the answer is Downloads in the home. With one, $HOME is expanded and
// the accented name kept. Nothing here creates that second folder, so start_download can succeed
// only by making it.
TEST_F(Downloads, TheFolderFollowsTheUserDirsFileAndIsMadeWhenMissing) {
  EXPECT_EQ(drop::download_folder(), home / "Downloads");
  spit(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  ASSERT_EQ(drop::download_folder(), home / "Téléchargements");
  auto part = drop::start_download(*drop::download_folder());
  ASSERT_TRUE(part.ok()) << part.error;
  EXPECT_EQ(part.path.parent_path(), home / "Téléchargements");
}

TEST_F(Downloads, SavingTwiceOnOneDayKeepsBothUnderFreeNames) {
  const auto first = save("quorins-dez-2026-12-16.json", "{\n \"v\": 1\n}");
  const auto second = save("quorins-dez-2026-12-16.json", "{\n \"v\": 2\n}");
  EXPECT_EQ(first, folder() / "quorins-dez-2026-12-16.json");
  // The number goes in front of the extension, and counting starts at 2 because the first file
  // keeps the plain name.
  EXPECT_EQ(second, folder() / "quorins-dez-2026-12-16 (2).json");
  EXPECT_EQ(slurp(first), "{\n \"v\": 1\n}");
  EXPECT_EQ(slurp(second), "{\n \"v\": 2\n}");
  EXPECT_EQ(names(), (std::set<std::string>{"quorins-dez-2026-12-16.json", "quorins-dez-2026-12-16 (2).json"}));
  // What the page saves is the person's own: nobody else on the computer reads it.
  struct stat st {};
  ASSERT_EQ(::stat(second.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The part file exists before the others take the name, so a free name chosen at the start would
// be out of date: the choice has to hold at the moment of keeping.
TEST_F(Downloads, AFileThatAppearsWhileTheDownloadRunsIsNotReplaced) {
  auto part = drop::start_download(folder());
  ASSERT_TRUE(part.ok()) << part.error;
  spit(part.path, "the bot");
  spit(folder() / "quorins-dez-2026-12-16.json", "theirs");
  // The link points at nothing, so a check that follows links would call this name free. It must
  // count as taken, which is why the result is number 3, and nothing may be written through it.
  fs::create_symlink(home / "elsewhere.json", folder() / "quorins-dez-2026-12-16 (2).json");
  auto kept = drop::keep_download(part.path, "quorins-dez-2026-12-16.json");
  ASSERT_TRUE(kept.ok()) << kept.error;
  EXPECT_EQ(kept.path, folder() / "quorins-dez-2026-12-16 (3).json");
  EXPECT_EQ(slurp(kept.path), "the bot");
  EXPECT_EQ(slurp(folder() / "quorins-dez-2026-12-16.json"), "theirs");
  EXPECT_FALSE(fs::exists(home / "elsewhere.json"));
}

TEST_F(Downloads, ThePagesNameNeverLeavesTheFolder) {
  struct Case {
    const char* suggested;
    const char* kept;
  };
  // Only the last path component counts. ".bashrc" has nothing in front of its dot and gets "file"
  // there, an empty name becomes "file", and the colon and question mark turn into underscores.
  // The four results differ, so no number is added.
  for (const Case& c : {Case{"../../.bashrc", "file.bashrc"}, Case{"/etc/passwd", "passwd"}, Case{"", "file"},
                        Case{"a:b?.json", "a_b_.json"}}) {
    const auto path = save(c.suggested, "x");
    EXPECT_EQ(path, folder() / c.kept) << c.suggested;
  }
  EXPECT_FALSE(fs::exists(home / ".bashrc"));
}

TEST_F(Downloads, DownloadsAtOnceWriteApartAndAFailedOneLeavesNothing) {
  auto a = drop::start_download(folder());
  auto b = drop::start_download(folder());
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a.path, b.path);
  EXPECT_EQ(a.path.filename().string().front(), '.');  // hidden while unfinished
  drop::drop_download(b.path);
  drop::drop_download(b.path);  // twice is fine
  spit(a.path, "A");
  ASSERT_TRUE(drop::keep_download(a.path, "a.json").ok());
  // One entry proves two things: the dropped part file is gone, and the kept one no longer exists
  // under its hidden name.
  EXPECT_EQ(names(), (std::set<std::string>{"a.json"}));
}

TEST_F(Downloads, AFolderThatCannotBeMadeIsTold) {
  // A regular file holds the name, so the folder can neither be created nor used.
  spit(home / "Downloads", "a file where the folder should be");
  auto part = drop::start_download(folder());
  EXPECT_FALSE(part.ok());
  EXPECT_FALSE(part.error.empty());
}

}  // namespace
