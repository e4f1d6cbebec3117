/*
 * Runs the safe's take-out commands through the invoker as calls carrying a window label, and
 * checks both the replies and what is left on disk. Most tests make a staging file with
 * safe_out_new, fill it through safe_out_write, then read, stat, clear, copy or open that path.
 * The label decides which folder under safe-open a call may reach, so one path can answer
 * differently for main and p3. Openings are seen from outside: a script placed first on PATH
 * appends its arguments to a record file, which the tests poll.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "safe/safe_env.h"
#include "safe/safe_files.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so the child gets the
// same environment.
extern char** environ;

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

std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::istringstream in(slurp(p));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Waits for the stand-in opener (another process) to write `n` lines; a guard ends the wait.
std::vector<std::string> wait_for_lines(const fs::path& p, size_t n) {
  // 3000 rounds of 10 ms bound the wait at about 30 seconds plus the time spent reading.
  for (int i = 0; i < 3000; ++i) {
    auto l = lines_of(p);
    // Extra lines are returned too, so a caller comparing the whole list notices an opening too
    // many.
    if (l.size() >= n) return l;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // When the time is up, the lines so far go back to the caller, whose comparison then fails and
  // prints them.
  return lines_of(p);
}

class TakeOut : public q::test::SafeHome {
 protected:
  fs::path record;

  void SetUp() override {
    SafeHome::SetUp();
    // A stand-in for xdg-open that writes down what it was asked to open; no file manager on
    // an unreachable bus, so showing a file opens its folder.
    const fs::path bin = home / "bin";
    // Only the path is set here. The script creates the file at its first run, so a missing record
    // means nothing was opened.
    record = home / "opened.txt";
    fs::create_directories(bin);
    // printf repeats its format for each argument, so every argument gets a line of its own, and
    // the quoted "$@" keeps a path with spaces on one line.
    spit(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$QUORINS_TEST_RECORD\"\n");
    // A PATH search passes over a file without the execute bit and could then reach a real
    // xdg-open in /usr/bin.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    setenv("QUORINS_TEST_RECORD", record.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorins-test-bus", 1);
  }
  // The label names the folder. A staging file lies two levels further down, as owner, then a
  // random folder, then the file name.
  fs::path staging(const std::string& owner = "main") const { return data() / "safe-open" / owner; }

  // ASSERT cannot be used in a function that returns a value, so a failure is recorded with EXPECT
  // and an empty path is returned.
  std::string out_new(const std::string& name, const std::string& label = "main") {
    auto r = inv.call("safe_out_new", {{"name", name}}, label);
    EXPECT_FALSE(is_fail(r)) << fail_text(r);
    return is_fail(r) ? std::string() : value_of(r).get<std::string>();
  }
  // The path header goes out exactly as given, so callers encode it themselves. The offset is
  // decimal text because headers are strings.
  shell::Reply out_write(const std::string& path_header, const std::string& at, std::string body,
                         const std::string& label = "main") {
    return inv.call_bytes("safe_out_write", std::move(body), {{"path", path_header}, {"at", at}}, label);
  }
  // Writes in order, in chunks of at most 65536 bytes: 200000 bytes go out at offsets 0, 65536,
  // 131072 and 196608, the last with 3392 bytes. Empty input makes no call. A failed ASSERT leaves
  // only this helper, and the test that called it runs on.
  void export_bytes(const std::string& path, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size(); at += 65536) {
      auto r = out_write(safe::base64url_encode(path), std::to_string(at), bytes.substr(at, 65536));
      ASSERT_FALSE(is_fail(r)) << fail_text(r);
    }
  }
};

// The cleaning example below keeps only the last part of "../../etc/pass:wd?" and turns ":" and
// "?" into "_" each, which gives "pass_wd_".
TEST_F(TakeOut, NewStagingFilesGetAFolderOfTheirOwn) {
  const fs::path a = out_new("report.pdf");
  const fs::path b = out_new("report.pdf");
  for (const auto& p : {a, b}) {
    EXPECT_EQ(p.filename(), "report.pdf");
    EXPECT_EQ(p.parent_path().parent_path(), staging());
    const std::string sub = p.parent_path().filename().string();
    EXPECT_EQ(sub.size(), 18u);
    EXPECT_EQ(sub.find_first_not_of("0123456789abcdef"), std::string::npos) << sub;
    EXPECT_TRUE(fs::is_regular_file(p));
    EXPECT_EQ(fs::file_size(p), 0u);
    EXPECT_EQ(fs::status(p).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  }
  // The folder makes the path unique, not the name, so two exports of one name both keep it and
  // neither overwrites the other.
  EXPECT_NE(a.parent_path(), b.parent_path());

  // Names are cleaned into one file name.
  EXPECT_EQ(fs::path(out_new("../../etc/pass:wd?")).filename(), "pass_wd_");
  EXPECT_EQ(fs::path(out_new("")).filename(), "file");
  // Another person's files are made in their own staging folder.
  EXPECT_EQ(fs::path(out_new("x.txt", "p2")).parent_path().parent_path(), staging("p2"));
}

TEST_F(TakeOut, WriteReadAndStatThroughTheStagingFolder) {
  const std::string path = out_new("photo.jpg");
  // 196708 bytes take three full chunks and one of 100 bytes, so a short last write is covered as
  // well.
  const std::string bytes = noise(3 * 65536 + 100, 4);
  export_bytes(path, bytes);
  EXPECT_EQ(slurp(path), bytes);

  std::string got;
  for (;;) {
    // len asks for more than one reply may carry, so the offset moves on by what really arrived. A
    // read at the end of the file answers with no bytes, not a failure, and that ends the loop.
    auto r = inv.call("safe_out_read", {{"path", path}, {"at", got.size()}, {"len", 5000000}});
    ASSERT_FALSE(is_fail(r)) << fail_text(r);
    if (bytes_of(r).empty()) break;
    EXPECT_LE(bytes_of(r).size(), safe::kMaxRead);
    got += bytes_of(r);
  }
  EXPECT_EQ(got, bytes);

  auto st = inv.call("safe_out_stat", {{"path", path}});
  ASSERT_FALSE(is_fail(st)) << fail_text(st);
  struct stat raw {};
  ASSERT_EQ(::stat(path.c_str(), &raw), 0);
  // The time is whole milliseconds, with the rest cut off: 12 s and 345678901 ns give 12345.
  EXPECT_EQ(value_of(st), (json{{"size", bytes.size()},
                                {"changed", int64_t(raw.st_mtim.tv_sec) * 1000 + raw.st_mtim.tv_nsec / 1000000},
                                {"busy", false}}));
  // A time before 1970 reads as 0.
  const timespec times[2] = {{0, UTIME_OMIT}, {-5000, 0}};
  // UTIME_OMIT leaves the access time alone. The second entry sets the modification time 5000
  // seconds before 1970, which would otherwise come out as -5000000.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(value_of(inv.call("safe_out_stat", {{"path", path}}))["changed"], 0);
  EXPECT_NE(fail_text(inv.call("safe_out_stat", {{"path", path + ".gone"}})).find("(os error 2)"),
            std::string::npos);
}

TEST_F(TakeOut, RawWriteChecksItsHeaders) {
  const std::string path = out_new("a.txt");
  const std::string enc = safe::base64url_encode(path);
  // An absent optional means the header is not sent at all, while an empty string is sent as an
  // empty header. An empty answer stands for success.
  struct Case {
    std::optional<std::string> at, path;
    bool raw;
    std::string answer;
  };
  // Each failing row has one thing wrong and the rest valid, so its answer can only come from that
  // one check.
  const std::vector<Case> cases = {
      {"x", enc, true, "bad offset"},
      {std::nullopt, enc, true, "bad offset"},
      {"0", enc, false, "bad body"},
      {"0", enc + "=", true, "bad path"},
      {"0", safe::base64url_encode(path + "xy") + "==", true, "bad path"},
      {"0", enc + "+", true, "bad path"},  // "+" and "/" belong to standard base64
      {"0", "/" + enc, true, "bad path"},
      {"0", std::string("A"), true, "bad path"},  // a length no encoding has
      {"0", std::nullopt, true, "not ours"},
      {"0", std::string(), true, "not ours"},
      {"0", safe::base64url_encode((home / "elsewhere.txt").string()), true, "not ours"},
      {"0", safe::base64url_encode(staging().string() + "/ab/../../../x"), true, "not ours"},
      {"0", safe::base64url_encode(staging("p2").string() + "/ab/x"), true, "not ours"},
      {"0", enc, true, ""},
  };
  for (const auto& c : cases) {
    // Built by hand, since out_write always sends both headers and a byte body, and these rows
    // need to leave them out.
    shell::Call call;
    call.name = "safe_out_write";
    call.is_bytes = c.raw;
    if (c.raw) call.body = "hello";
    if (c.at) call.headers["at"] = *c.at;
    if (c.path) call.headers["path"] = *c.path;
    call.label = "main";
    auto r = inv.run(std::move(call));
    const std::string why = "path=" + c.path.value_or("<none>");
    if (c.answer.empty()) {
      EXPECT_FALSE(is_fail(r)) << why << fail_text(r);
    } else {
      EXPECT_EQ(fail_text(r), c.answer) << why;
    }
  }
  EXPECT_EQ(slurp(path), "hello");
  EXPECT_FALSE(fs::exists(home / "elsewhere.txt"));
}

TEST_F(TakeOut, PathsOutsideTheCallersStagingFolderAreNotOurs) {
  const std::string mine = out_new("mine.txt");
  const std::string theirs = out_new("theirs.txt", "p3");
  spit(home / "outside.txt", "keep");
  // The ".." rows begin with the right folder and then climb out of it; the shorter one ends at
  // safe-open, which holds everyone's files. "main-other" begins with the same letters as main's
  // folder, so comparing text alone would let it through.
  const std::vector<std::string> not_ours = {
      "",
      (home / "outside.txt").string(),
      staging().string() + "/ab/../../../../outside.txt",
      (staging() / "ab" / ".." / "..").string(),
      staging().parent_path().string() + "/main-other/x",
      theirs,
      "relative/safe-open/main/x",
  };
  // Each command takes a path of its own, so each has to refuse every one of these.
  for (const auto& p : not_ours) {
    const std::string why = "path " + p;
    EXPECT_EQ(fail_text(inv.call("safe_out_read", {{"path", p}, {"at", 0}, {"len", 10}})), "not ours") << why;
    EXPECT_EQ(fail_text(inv.call("safe_out_stat", {{"path", p}})), "not ours") << why;
    EXPECT_EQ(fail_text(inv.call("safe_out_launch", {{"path", p}})), "not ours") << why;
    EXPECT_EQ(fail_text(inv.call("safe_out_clear", {{"path", p}})), "not ours") << why;
    EXPECT_EQ(fail_text(inv.call("safe_take_out", {{"path", p}})), "not ours") << why;
  }
  // The answers alone would not show a command that acted first and refused afterwards, so the
  // disk is checked too.
  EXPECT_EQ(slurp(home / "outside.txt"), "keep");
  EXPECT_TRUE(fs::exists(theirs));
  EXPECT_TRUE(fs::exists(mine));
  EXPECT_FALSE(fs::exists(record));  // nothing was opened
  // The other person reaches their own file.
  EXPECT_FALSE(is_fail(inv.call("safe_out_stat", {{"path", theirs}}, "p3")));
}

// A path clears that one file along with the folder made for it. A null or absent path clears the
// caller's whole staging folder.
TEST_F(TakeOut, ClearingTouchesOnlyTheCallersFiles) {
  EXPECT_TRUE(value_of(inv.call("safe_out_clear", {{"path", nullptr}})).is_null());  // nothing there yet
  const fs::path one = out_new("one.txt");
  const fs::path two = out_new("two.txt");
  const fs::path theirs = out_new("theirs.txt", "p2");

  EXPECT_TRUE(value_of(inv.call("safe_out_clear", {{"path", one.string()}})).is_null());
  EXPECT_FALSE(fs::exists(one));
  EXPECT_FALSE(fs::exists(one.parent_path()));
  EXPECT_TRUE(fs::exists(two));
  // Clearing a file that is gone already is no failure.
  EXPECT_TRUE(value_of(inv.call("safe_out_clear", {{"path", one.string()}})).is_null());

  // Locking main's safe empties main's staging folder, never another person's.
  EXPECT_TRUE(value_of(inv.call("safe_out_clear", json::object())).is_null());
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_TRUE(fs::exists(theirs));
}

TEST_F(TakeOut, BusyWhileAnotherProgramHoldsTheFileOpen) {
  const std::string path = out_new("doc.odt");
  export_bytes(path, "text");
  EXPECT_EQ(value_of(inv.call("safe_out_stat", {{"path", path}}))["busy"], false);

  // A program that keeps the file open as its input.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child opens the file as its descriptor 0, and this process never holds it. sleep does not
  // read its input, so the descriptor just stays open.
  posix_spawn_file_actions_addopen(&fa, 0, path.c_str(), O_RDONLY, 0);
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("600"), nullptr};
  ASSERT_EQ(posix_spawnp(&pid, "sleep", &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns after exec, so the descriptor is already there.
  EXPECT_EQ(value_of(inv.call("safe_out_stat", {{"path", path}}))["busy"], true);
  ::kill(pid, SIGKILL);
  // kill returns before the process has ended. Waiting for it makes sure the descriptor is closed
  // before the next stat.
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(value_of(inv.call("safe_out_stat", {{"path", path}}))["busy"], false);
}

TEST_F(TakeOut, TakeOutCopiesToAFreeNameInDownloads) {
  fs::create_directories(downloads());
  spit(downloads() / "photo.jpg", "first");
  spit(downloads() / "photo (2).jpg", "second");
  const std::string path = out_new("photo.jpg");
  const std::string bytes = noise(200000, 5);
  export_bytes(path, bytes);

  auto r = inv.call("safe_take_out", {{"path", path}});
  ASSERT_FALSE(is_fail(r)) << fail_text(r);
  const fs::path copy = value_of(r).get<std::string>();
  // The plain name and (2) are taken. Numbering starts at 2 and goes before the extension, so (3)
  // is the first free name.
  EXPECT_EQ(copy, downloads() / "photo (3).jpg");
  EXPECT_EQ(slurp(copy), bytes);
  EXPECT_EQ(slurp(downloads() / "photo.jpg"), "first");
  EXPECT_EQ(slurp(downloads() / "photo (2).jpg"), "second");
  EXPECT_TRUE(fs::exists(path));  // the pages clear the staging file themselves
  // With no file manager on the bus, the Downloads folder is opened.
  EXPECT_EQ(wait_for_lines(record, 1), (std::vector<std::string>{downloads().string()}));
}

TEST_F(TakeOut, TakeOutMakesAMissingDownloadsFolderAndFailsCleanly) {
  const std::string path = out_new("notes.txt");
  export_bytes(path, "plain");
  auto r = inv.call("safe_take_out", {{"path", path}});
  ASSERT_FALSE(is_fail(r)) << fail_text(r);
  EXPECT_EQ(slurp(downloads() / "notes.txt"), "plain");

  // A staging file that is gone: the system's text, and no empty copy left behind.
  fs::remove(path);
  r = inv.call("safe_take_out", {{"path", path}});
  EXPECT_NE(fail_text(r).find("(os error 2)"), std::string::npos) << fail_text(r);
  // notes.txt is still there from the first copy, so a second one would have been called "notes
  // (2).txt".
  EXPECT_FALSE(fs::exists(downloads() / "notes (2).txt"));
}

TEST_F(TakeOut, LaunchOpensWithTheDefaultApp) {
  // A shell would split this name at its spaces. One recorded line equal to the path shows that it
  // travelled as a single argument.
  const std::string path = out_new("my file; rm -rf x.txt");
  ASSERT_TRUE(value_of(inv.call("safe_out_launch", {{"path", path}})).is_null());
  EXPECT_EQ(wait_for_lines(record, 1), (std::vector<std::string>{path}));
  // This folder is not created, so no xdg-open can be found, and the launch has to report that
  // instead of answering null.
  setenv("PATH", (home / "empty").c_str(), 1);
  EXPECT_NE(fail_text(inv.call("safe_out_launch", {{"path", path}})).find("(os error 2)"), std::string::npos);
}

// The pointer is moved to two different places, so at least one move is real input wherever it
// stood before.
TEST_F(TakeOut, IdleSecondsComeFromTheDisplay) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  // Input just now, through the X test extension.
  ASSERT_EQ(std::system("xdotool mousemove 10 10 mousemove 20 20 >/dev/null 2>&1"), 0);
  auto r = inv.call("safe_idle_secs", json::object());
  ASSERT_FALSE(is_fail(r));
  EXPECT_TRUE(value_of(r).is_number_unsigned());
  EXPECT_LT(value_of(r).get<uint64_t>(), 300u);  // far from the idle lock
  // Copied into a string first, because setenv may invalidate the pointer getenv returned.
  const std::string display = std::getenv("DISPLAY");
  setenv("DISPLAY", ":9999", 1);
  // A display that cannot be reached counts as no idle time, not as a failure.
  EXPECT_EQ(value_of(inv.call("safe_idle_secs", json::object())), 0);
  unsetenv("DISPLAY");
  EXPECT_EQ(value_of(inv.call("safe_idle_secs", json::object())), 0);
  // The environment belongs to the whole process, so later tests need the display back.
  setenv("DISPLAY", display.c_str(), 1);
}

}  // namespace
