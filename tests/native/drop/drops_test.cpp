/*
 * Drives the drop commands through the dispatcher the way a page would: drop_open names a transfer
 * and answers the offset to go on from, drop_write puts bytes at an offset, and drop_done moves
 * the part file to its final name and answers the path. The transfer id ties the three together,
 * both in the app's memory and in the hidden part file's name. The tests use this split: restart()
 * forgets the open transfers while the part files stay on disk. Every test works in a temporary
 * home of its own.
 */
#include <gtest/gtest.h>

#include <random>

#include "drop/drop.h"
#include "drop/drop_env.h"
#include "drop/folders.h"
#include "support/fake_app.h"

namespace fs = std::filesystem;
using namespace q;
using q::test::fail_text;
using q::test::is_fail;
using q::test::slurp;
using q::test::spit;
using q::test::value_of;

namespace {

// Its 22 characters lie within the accepted 16 to 64. The part file is named after it, so tests
// can find or prepare that file.
constexpr const char* kId = "transfer-0123456789_AB";

// The same seed gives the same bytes on every run. Zero bytes and line ends can occur, which would
// expose any handling of the data as text.
std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

class DropsTest : public q::test::TempHome {
 protected:
  std::unique_ptr<q::test::Invoker> inv;

  void SetUp() override {
    // The home has to be in place first, so that nothing registered in restart() can see the real
    // one.
    TempHome::SetUp();
    restart();
  }
  // A fresh app: the open drops are forgotten, the files on disk stay.
  void restart() {
    inv = std::make_unique<q::test::Invoker>();
    drop::register_drop_commands(inv->dispatcher);
    drop::manage_drop_states(inv->states);
  }
  shell::Reply open(const std::string& name, const std::string& kind, const std::string& id = kId,
                    const std::string& label = "main") {
    return inv->call("drop_open", {{"id", id}, {"name", name}, {"kind", kind}}, label);
  }
  // The offset is passed as text, as it travels in a header, which lets a test send malformed
  // ones.
  shell::Reply write(const std::string& at, std::string body, const std::string& id = kId) {
    return inv->call_bytes("drop_write", std::move(body), {{"id", id}, {"at", at}});
  }
  shell::Reply done(const std::string& id = kId) { return inv->call("drop_done", {{"id", id}}); }
};

TEST_F(DropsTest, PiecesBecomeTheSameFile) {
  // Four full pieces, written at 0, 65536, 131072 and 196608.
  const std::string source = random_bytes(4 * 65536, 1);
  const fs::path src = home / "source.bin";
  spit(src, source);

  auto r = open("photo.jpg", "image/jpeg");
  ASSERT_FALSE(is_fail(r)) << fail_text(r);
  // 0 means that nothing has arrived yet and the sender starts at the beginning.
  EXPECT_EQ(value_of(r), 0);
  EXPECT_TRUE(fs::exists(pictures() / (std::string(".quorins-") + kId)));
  for (size_t at = 0; at < source.size(); at += 65536) {
    auto w = write(std::to_string(at), source.substr(at, 65536));
    ASSERT_FALSE(is_fail(w)) << fail_text(w);
  }
  auto d = done();
  ASSERT_FALSE(is_fail(d)) << fail_text(d);
  const fs::path out = value_of(d).get<std::string>();
  EXPECT_EQ(out, pictures() / "photo.jpg");
  EXPECT_EQ(std::system(("cmp -s '" + src.string() + "' '" + out.string() + "'").c_str()), 0);
  EXPECT_FALSE(fs::exists(pictures() / (std::string(".quorins-") + kId)));
  // Finishing closes the transfer, so its id is unknown from then on.
  EXPECT_EQ(fail_text(done()), "not open");
}

TEST_F(DropsTest, ResumesOnAPieceBoundaryAfterARestart) {
  const std::string source = random_bytes(300000, 2);
  fs::create_directories(drops());
  const fs::path temp = drops() / (std::string(".quorins-") + kId);
  spit(temp, source.substr(0, 100000));  // a transfer that broke off inside its second piece

  auto r = open("report.pdf", "application/pdf");
  ASSERT_FALSE(is_fail(r)) << fail_text(r);
  // 100000 bytes hold one whole piece of 65536. The other 34464 are cut off the file and have to
  // be sent again.
  EXPECT_EQ(value_of(r), 65536);
  EXPECT_EQ(fs::file_size(temp), 65536u);

  ASSERT_FALSE(is_fail(write("65536", source.substr(65536, 65536))));
  ASSERT_FALSE(is_fail(write("131072", source.substr(131072, 20000))));
  restart();
  // The part file is still there, but a write needs an open in this run of the app.
  EXPECT_EQ(fail_text(write("151072", "x")), "not open");
  // 131072 + 20000 = 151072 bytes are on disk, rounded down to two pieces: 131072.
  EXPECT_EQ(value_of(open("report.pdf", "application/pdf")), 131072);  // reflects what was written
  // The remaining 168928 bytes go in one write, so a body may be longer than a piece.
  ASSERT_FALSE(is_fail(write("131072", source.substr(131072))));
  auto d = done();
  ASSERT_FALSE(is_fail(d)) << fail_text(d);
  EXPECT_EQ(slurp(value_of(d).get<std::string>()), source);
}

TEST_F(DropsTest, WriteChecksOffsetsBodiesAndIds) {
  ASSERT_FALSE(is_fail(open("a.txt", "text/plain")));
  ASSERT_FALSE(is_fail(write("0", "hello world")));
  struct Case {
    std::string at;
    std::string expect;  // "" = accepted
  };
  // The cases share one file and run in order: it holds 11 bytes at first, so offset 11 is exactly
  // its end. 18446744073709551616 is 2 to the power of 64, one more than an unsigned 64-bit number
  // can hold.
  const Case cases[] = {
      {"11", ""},        // at the end: appends
      {"+0", ""},        // a plus sign is fine
      {"100", "bad offset"},
      {"23", "bad offset"},  // one byte past the end leaves a gap
      {"-0", "bad offset"},
      {"1.5", "bad offset"},
      {"", "bad offset"},
      {" 1", "bad offset"},
      {"+", "bad offset"},
      {"18446744073709551616", "bad offset"},
      {"1\x01", "bad offset"},  // invisible characters: as if the header were absent
  };
  for (const auto& c : cases) {
    auto r = write(c.at, "!");
    EXPECT_EQ(is_fail(r) ? fail_text(r) : "", c.expect) << "at=" << c.at;
  }
  // The append at 11 added the last mark and the write at 0 replaced the "h" without cutting the
  // file. The refused writes left no trace.
  EXPECT_EQ(slurp(drops() / (std::string(".quorins-") + kId)), "!ello world!");

  EXPECT_EQ(fail_text(inv->call_bytes("drop_write", "x", {{"id", kId}})), "bad offset");
  // Built by hand, because call_bytes would send the body as bytes.
  shell::Call json_body;  // a JSON payload where bytes belong
  json_body.name = "drop_write";
  json_body.args = {{"data", "x"}};
  json_body.headers = {{"id", kId}, {"at", "0"}};
  json_body.label = "main";
  EXPECT_EQ(fail_text(inv->run(std::move(json_body))), "bad body");
  EXPECT_EQ(fail_text(inv->call_bytes("drop_write", "x", {{"at", "0"}})), "not open");
  EXPECT_EQ(fail_text(write("0", "x", "another-id-0123456789")), "not open");

  // Too short, too long, then a dot, a slash and an accented letter. The last id is 16 bytes long
  // in UTF-8, so it must not pass by its byte count.
  for (std::string bad : {std::string("short-id"), std::string(65, 'a'), std::string("0123456789abcde.f"),
                          std::string("0123456789/abcdef"), std::string("0123456789abcdé")}) {
    EXPECT_EQ(fail_text(open("x", "", bad)), "bad id") << bad;
  }
  // Both ends of the length range are themselves accepted.
  EXPECT_FALSE(is_fail(open("x", "", std::string(16, 'a'))));
  EXPECT_FALSE(is_fail(open("x", "", std::string(64, 'Z'))));
}

TEST_F(DropsTest, FolderAndNameOfTheResult) {
  struct Case {
    std::string label, kind, name;
    fs::path expected;
  };
  // The order matters, because the files of earlier cases stay. Only the lower-case "image/" kind
  // leads to the pictures folder: "image" and "IMAGE/PNG" both land in the drops folder, where the
  // second finds photo.jpg taken and becomes "photo (2).jpg". The number goes before the last
  // extension, as in "archive.tar (2).gz".
  const Case cases[] = {
      {"main", "image/png", "photo.jpg", pictures() / "photo.jpg"},
      {"main", "image/png", "photo.jpg", pictures() / "photo (2).jpg"},
      {"main", "image", "photo.jpg", drops() / "photo.jpg"},
      {"main", "IMAGE/PNG", "photo.jpg", drops() / "photo (2).jpg"},
      {"main", "", "../../etc/passwd", drops() / "passwd"},
      {"main", "", "archive.tar.gz", drops() / "archive.tar.gz"},
      {"main", "", "archive.tar.gz", drops() / "archive.tar (2).gz"},
      {"p2", "", "<a>.txt", drops() / "p2" / "_a_.txt"},
  };
  // One id serves all cases, since each drop_done frees it for the next open.
  for (const auto& c : cases) {
    ASSERT_FALSE(is_fail(open(c.name, c.kind, kId, c.label)));
    ASSERT_FALSE(is_fail(write("0", c.name)));
    auto d = done();
    ASSERT_FALSE(is_fail(d)) << fail_text(d);
    EXPECT_EQ(fs::path(value_of(d).get<std::string>()), c.expected) << c.kind << " " << c.name;
    EXPECT_EQ(slurp(c.expected), c.name);
  }
  // person_folder names the extra person's sub-folder; the main window ignores it.
  ASSERT_FALSE(is_fail(inv->call("person_folder", {{"name", "Ana:?"}}, "p3")));
  ASSERT_FALSE(is_fail(inv->call("person_folder", {{"name", "Ana"}}, "main")));
  ASSERT_FALSE(is_fail(open("n.txt", "", kId, "p3")));
  // The name given by p3 holds, cleaned of ":" and "?", and the later call from main did not
  // change it. No write came before drop_done, so an empty drop can be finished too.
  EXPECT_EQ(fs::path(value_of(done()).get<std::string>()), drops() / "Ana__" / "n.txt");
}

TEST_F(DropsTest, FolderTroubleIsReported) {
  // The drops folder lies below Documents, so it cannot be created. Pictures is not affected,
  // which is why the second half of the test can still open an image.
  spit(home / "Documents", "not a folder");
  auto r = open("a.txt", "text/plain");
  ASSERT_TRUE(is_fail(r));
  EXPECT_NE(fail_text(r).find("(os error "), std::string::npos) << fail_text(r);
  // The move of a finished drop fails when its part file vanished; the drop is closed anyway.
  ASSERT_FALSE(is_fail(open("b.png", "image/png")));
  fs::remove(pictures() / (std::string(".quorins-") + kId));
  // The first call reports the failed move and the next one finds the transfer closed, so a sender
  // cannot retry drop_done without opening again.
  EXPECT_NE(fail_text(done()).find("(os error "), std::string::npos);
  EXPECT_EQ(fail_text(done()), "not open");
}

}  // namespace
