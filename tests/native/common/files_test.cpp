/*
 * Exercises the file helpers on real temporary folders: replacing a file whole, writing a settings
 * file that may have to be changed in place, printing JSON and listing a folder. Failures are
 * provoked in a forked child, since a file-size limit or a dropped user id would otherwise stay
 * with the test process. The child reports through its exit code and the parent then looks at what
 * is left on disk. The permission cases need root, because they hand files to another user and
 * then become that user.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

#include "common/files.h"
#include "common/text.h"

namespace fs = std::filesystem;
using namespace q;

namespace {

// Owns a fresh folder for one test. mkdtemp creates it with mode 0700, so a test that drops to
// another user has to widen the mode first.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/quorins-files-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    // Gives the owner full rights back first, as removal needs them unless run as root. Errors go
    // into `ec` because a destructor must not throw.
    fs::permissions(path, fs::perms::all, ec);
    fs::remove_all(path, ec);
  }
};

// A file that cannot be opened reads as empty, so comparing with non-empty text also proves that
// the file is there.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// The temporary stream closes at the end of the statement, so the text is written out before the
// next line runs.
void spit(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Runs fn in a child process; answers its exit code.
template <class F>
int in_child(F fn) {
  pid_t pid = fork();
  // _exit skips the destructors of the calling test, so the child does not delete the TempDir that
  // the parent still needs. A failed EXPECT in the child would not reach the parent either, hence
  // the codes.
  if (pid == 0) _exit(fn());
  int st = 0;
  waitpid(pid, &st, 0);
  // Death by signal N reads as 128 + N, which cannot be mistaken for the 0, 1 or 2 the children
  // return.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// As an unprivileged user, so the folder's permissions really apply (tests run as root in CI).
bool drop_to_nobody() { return setgid(65534) == 0 && setuid(65534) == 0; }

// Gives the layout Python prints for the same JSON, as the expected text. The input goes through a
// file, so its quotes and backslashes never meet the shell.
std::string python_dumps(const std::string& json_text) {
  const std::string cmd =
      "/usr/bin/python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.loads(sys.stdin.read()), indent=2, "
      "sort_keys=True, ensure_ascii=False))'";
  TempDir d;
  spit(d.path / "in.json", json_text);
  FILE* p = popen((cmd + " < " + (d.path / "in.json").string()).c_str(), "r");
  std::string out;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

}  // namespace

TEST(WriteAtomic, ReplacesAndLeavesNoPart) {
  TempDir d;
  const auto target = d.path / "agent.json";
  spit(target, "old");
  spit(d.path / "agent.json.part", "stale from a crash");
  // An empty result means success, here and in write_config_file.
  ASSERT_FALSE(write_atomic(target, "new"));
  EXPECT_EQ(slurp(target), "new");
  EXPECT_FALSE(fs::exists(d.path / "agent.json.part"));
}

TEST(WriteAtomic, MissingFolderFailsWithoutCreatingIt) {
  TempDir d;
  auto err = write_atomic(d.path / "no" / "x.json", "x");
  ASSERT_TRUE(err);
  EXPECT_FALSE(fs::exists(d.path / "no"));
}

TEST(WriteAtomic, FailureMidwayKeepsOldContents) {
  TempDir d;
  const auto target = d.path / "big.json";
  spit(target, "old contents");
  // A full disk, simulated by a file-size limit: the write of the part file fails midway.
  int rc = in_child([&] {
    // The signal's default action would kill the child at the limit; ignored, it lets the write
    // return EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    auto err = write_atomic(target, std::string(100000, 'x'));
    return err && err->code.value() == EFBIG ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(slurp(target), "old contents");
  EXPECT_FALSE(fs::exists(d.path / "big.json.part"));

  // A folder that refuses new files.
  fs::permissions(d.path, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                              fs::perms::others_exec);
  // The file itself now belongs to the unprivileged user, so only the folder stands in the way.
  // That the old text survives shows that write_atomic does not fall back to writing in place.
  chown(target.c_str(), 65534, 65534);
  rc = in_child([&] {
    // The group goes first, since after setuid the process may no longer change it. Code 2 means
    // the drop failed, which it does without root.
    if (!drop_to_nobody()) return 2;
    auto err = write_atomic(target, "new");
    return err && err->access_denied() ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(slurp(target), "old contents");
}

TEST(WriteAtomic, ConcurrentWritersEndWithOneWholeContent) {
  TempDir d;
  const auto target = d.path / "places.json";
  // The texts differ in letter and length, so a mixed or shortened file would equal neither.
  const std::string a(200000, 'a'), b(300000, 'b');
  for (int round = 0; round < 20; ++round) {
    std::thread t1([&] { EXPECT_FALSE(write_atomic(target, a)); });
    std::thread t2([&] { EXPECT_FALSE(write_atomic(target, b)); });
    t1.join();
    t2.join();
    const auto got = slurp(target);
    EXPECT_TRUE(got == a || got == b);
    EXPECT_FALSE(fs::exists(d.path / "places.json.part"));
  }
}

TEST(WriteAtomic, KeepsPermissionBits) {
  TempDir d;
  const auto target = d.path / "settings.json";
  spit(target, "{}");
  chmod(target.c_str(), 0640);
  ASSERT_FALSE(write_atomic(target, "{\"a\": 1}"));
  struct stat st {};
  stat(target.c_str(), &st);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // A new file has no bits to keep and takes the mode passed in.
  ASSERT_FALSE(write_atomic(d.path / "key.json", "k", 0600));
  stat((d.path / "key.json").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(WriteConfigFile, FollowsLinksAndCreatesNewFiles) {
  TempDir d;
  spit(d.path / "real.json", "{}");
  fs::create_symlink(d.path / "real.json", d.path / "link.json");
  EXPECT_FALSE(write_config_file(d.path / "link.json", "{\"x\": 1}"));
  // Renaming onto the link's own path would have put a plain file in its place.
  EXPECT_TRUE(fs::is_symlink(d.path / "link.json"));
  EXPECT_EQ(slurp(d.path / "real.json"), "{\"x\": 1}");
  EXPECT_FALSE(write_config_file(d.path / "new.json", "n"));
  EXPECT_EQ(slurp(d.path / "new.json"), "n");
  auto err = write_config_file(d.path / "missing" / "x.json", "n");
  ASSERT_TRUE(err);
  EXPECT_NE(err->find(" (os error 2)"), std::string::npos) << *err;
}

TEST(WriteConfigFile, InPlaceWhenFolderRefusesAndRestoresOnFailure) {
  TempDir d;
  const auto target = d.path / "settings.json";
  spit(target, "old settings");
  // The user may write the file but not add one to the folder, the opposite of what a replacing
  // write needs.
  chown(target.c_str(), 65534, 65534);
  chmod(target.c_str(), 0644);
  chmod(d.path.c_str(), 0755);  // nobody may not create the part file here
  int rc = in_child([&] {
    if (!drop_to_nobody()) return 2;
    return write_config_file(target, "new settings") ? 1 : 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(slurp(target), "new settings");

  // The in-place write fails midway: the other program's file is put back, failure reported.
  rc = in_child([&] {
    if (!drop_to_nobody()) return 2;
    std::signal(SIGXFSZ, SIG_IGN);
    // The new text of 1000 bytes breaks off at 64, while the old "new settings" is 12 bytes and
    // still fits when it is put back.
    rlimit lim{64, 64};
    setrlimit(RLIMIT_FSIZE, &lim);
    auto err = write_config_file(target, std::string(1000, 'z'));
    return err && err->find("os error 27") != std::string::npos ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(slurp(target), "new settings");
}

TEST(WriteJsonPretty, MatchesPythonLayout) {
  const char* values[] = {
      R"({"a":[1,2]})",
      R"({})",
      R"([])",
      R"({"b":1,"a":{"z":[],"y":{}},"c":[true,false,null]})",
      R"({"text":"quote \" backslash \\ slash / tab \t nl \n cr \r ff \f bs \b ctl \u0001 \u001f del \u007f"})",
      R"({"uni":"caf\u00e9 \ud83d\ude00 \u2028 e\u0301","\u00e9":"key order by bytes","Z":0})",
      R"([0.5,1.0,-2.25,123456.789,1e-3,0.1,1e15,-0.0,12345678901234567890,-42])",
      R"([[[[]]],[{"x":[{}]}]])",
  };
  for (const char* v : values) {
    // nlohmann::json keeps object keys sorted by bytes, which for UTF-8 is the code point order of
    // Python's sort_keys.
    auto j = nlohmann::json::parse(v);
    EXPECT_EQ(write_json_pretty(j), python_dumps(v)) << v;
  }
  // A fixed text as well, so the layout is not judged by Python's answer alone.
  EXPECT_EQ(write_json_pretty(nlohmann::json::parse(R"({"a":[1,2]})")), "{\n  \"a\": [\n    1,\n    2\n  ]\n}");
}

TEST(WriteJsonPretty, NumbersShortestWithPointOrExponent) {
  // Whole numbers are written out up to 1e15 and take an exponent from 1e16. Python would print
  // 1e+16 and 1.5e-07, so such values belong here and not in the comparison above.
  struct Case {
    double v;
    const char* out;
  } cases[] = {{1.0, "1.0"},     {0.5, "0.5"},       {1e21, "1e21"},   {1e16, "1e16"},
               {1e15, "1000000000000000.0"},         {1.5e-7, "1.5e-7"}, {0.0001, "0.0001"},
               {123.456, "123.456"}, {-3.0, "-3.0"}, {0.1 + 0.2, "0.30000000000000004"}};
  for (const auto& c : cases) EXPECT_EQ(json_number_text(c.v), c.out);
  // JSON has no way to write infinity or NaN.
  EXPECT_EQ(json_number_text(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(json_number_text(std::nan("")), "null");
}

TEST(Listings, VisibleEntriesSkipFoldersLinksAndDotFiles) {
  TempDir d;
  spit(d.path / "plain.txt", "x");
  spit(d.path / ".hidden", "x");
  fs::create_directory(d.path / "sub");
  // The link points at a file that is listed, so it is skipped for being a link.
  fs::create_symlink(d.path / "plain.txt", d.path / "link.txt");
  auto v = list_visible_entries(d.path);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].name, "plain.txt");
  // Last-write time in 100 ns steps since 1601: after 2020, before 2200.
  EXPECT_GT(v[0].write_time, 132223104000000000ULL);
  // 18900000000 seconds less the 11644473600 between 1601 and 1970 is 7255526400, 30 days short of
  // 2200.
  EXPECT_LT(v[0].write_time, 189000000000000000ULL);

  // The raw listing leaves nothing out but "." and "..": the file, the dot file, the folder and
  // the link make 4.
  FolderListing all(d.path);
  int n = 0;
  while (all.next_listed_entry()) ++n;
  EXPECT_EQ(n, 4);
  // A missing folder acts as an empty one, with no error to handle.
  FolderListing none(d.path / "missing");
  EXPECT_FALSE(none.next_listed_entry());
  EXPECT_TRUE(list_visible_entries(d.path / "missing").empty());
}
