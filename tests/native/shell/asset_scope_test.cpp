// Which local files the pages may load, and the byte ranges of a file answer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/asset_scope.h"

namespace fs = std::filesystem;
using namespace q::shell;

namespace {

// Builds one allowed folder and two that are not, joined by links in both directions, so that a
// path's spelling and the file's real place disagree.
struct ScopeTest : ::testing::Test {
  fs::path root;
  void SetUp() override {
    char tmpl[] = "/tmp/quorins-scope-XXXXXX";
    root = mkdtemp(tmpl);
    fs::create_directories(root / "allowed" / "sub");
    fs::create_directories(root / "outside");
    // Shares its first letters with the allowed folder, to catch a comparison that ignores where a
    // folder name ends.
    fs::create_directories(root / "allowed-twin");
    write(root / "allowed" / "a.txt");
    write(root / "allowed" / "sub" / "b.txt");
    write(root / "outside" / "secret.txt");
    write(root / "allowed-twin" / "c.txt");
    fs::create_symlink(root / "outside" / "secret.txt", root / "allowed" / "link.txt");
    fs::create_symlink(root / "outside", root / "allowed" / "dirlink");
    fs::create_symlink(root / "allowed" / "a.txt", root / "outside" / "in.txt");
  }
  void TearDown() override { fs::remove_all(root); }
  // The parent folder must exist already, because ofstream does not create folders.
  static void write(const fs::path& p) { std::ofstream(p) << "x"; }
};

}  // namespace

// What counts is where the file really lies once links and ".." are followed. allowed/link.txt is
// spelled as inside but leads to outside/secret.txt, so it does not load.
TEST_F(ScopeTest, OnlyRealFilesInsideAllowedFolders) {
  AssetScope scope;
  EXPECT_FALSE(scope.allow("relative/folder"));
  ASSERT_TRUE(scope.allow(root / "allowed"));
  const std::string r = root.string();
  struct Case {
    // A std::string can carry the zero byte of the last row. As a C string that path would end at
    // a.txt, which loads.
    std::string path;
    bool loads;
  } cases[] = {
      {r + "/allowed/a.txt", true},
      {r + "/allowed/sub/b.txt", true},
      {r + "/allowed/sub/../a.txt", true},
      {r + "/outside/in.txt", true},  // a link from elsewhere to an allowed file is that file
      {r + "/outside/secret.txt", false},
      {r + "/allowed/../outside/secret.txt", false},
      {r + "/allowed/sub/../../outside/secret.txt", false},
      {r + "/allowed/link.txt", false},
      {r + "/allowed/dirlink/secret.txt", false},
      {r + "/allowed-twin/c.txt", false},  // a name that only begins like the folder
      {r + "/allowed", false},             // a folder is not a file
      {r + "/allowed/missing.txt", false},
      {"allowed/a.txt", false},
      {"", false},
      {r + "/allowed/a.txt" + std::string("\0x", 2), false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope.resolve(c.path).has_value(), c.loads) << c.path;
}

TEST_F(ScopeTest, FolderAllowedBeforeItExistsAndThroughALink) {
  AssetScope scope;
  // allow accepts a folder that is not there yet. It is not called again once the folder exists,
  // so resolve has to look at the disk each time.
  ASSERT_TRUE(scope.allow(root / "later"));
  EXPECT_FALSE(scope.resolve((root / "later" / "p.txt").string()));
  fs::create_directories(root / "later");
  write(root / "later" / "p.txt");
  EXPECT_TRUE(scope.resolve((root / "later" / "p.txt").string()));

  // The allowed folder itself may be a link: what lies in its target is inside.
  fs::create_symlink(root / "outside", root / "pics");
  ASSERT_TRUE(scope.allow(root / "pics"));
  EXPECT_TRUE(scope.resolve((root / "pics" / "secret.txt").string()));
}

TEST(ByteRanges, Table) {
  // Both ends are inclusive. "bytes=-100" of 1000 bytes means the last hundred, 900 to 999, and
  // "bytes=-5000" is cut to start at 0. A header that cannot be understood gives the whole file,
  // while a start at or past the end is unsatisfiable. 18446744073709551616 is one more than
  // uint64_t holds; wrapped round it would become 0 and wrongly give a part.
  struct Case {
    const char* header;
    uint64_t size;
    RangeKind kind;
    uint64_t first, last;
  } cases[] = {
      {"bytes=0-99", 1000, RangeKind::part, 0, 99},
      {"bytes=100-", 1000, RangeKind::part, 100, 999},
      {"bytes=-100", 1000, RangeKind::part, 900, 999},
      {"bytes=-5000", 1000, RangeKind::part, 0, 999},
      {"bytes=990-2000", 1000, RangeKind::part, 990, 999},
      {" bytes=1-1 ", 10, RangeKind::part, 1, 1},
      {"bytes=1000-", 1000, RangeKind::unsatisfiable, 0, 0},
      {"bytes=-0", 1000, RangeKind::unsatisfiable, 0, 0},
      {"bytes=5-2", 1000, RangeKind::whole, 0, 0},
      {"bytes=0-1,5-6", 1000, RangeKind::whole, 0, 0},
      {"items=0-1", 1000, RangeKind::whole, 0, 0},
      {"bytes=a-b", 1000, RangeKind::whole, 0, 0},
      {"bytes=18446744073709551616-", 1000, RangeKind::whole, 0, 0},
  };
  for (const auto& c : cases) {
    ByteRange r;
    const RangeKind k = parse_range(c.header, c.size, r);
    EXPECT_EQ(int(k), int(c.kind)) << c.header;
    // The bounds mean something only for a part; the zeros in the other rows are fillers and are
    // not compared.
    if (k == RangeKind::part) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.last, c.last) << c.header;
    }
  }
}
