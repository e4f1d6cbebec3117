// The pull against an independent test phone (Python, its own frame code), in a private network.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <gmock/gmock.h>

#include "backup/backup.h"
#include "backup/pull.h"
#include "backup_env.h"
#include "common/text.h"
#include "platform/file_shell.h"

namespace q::test {
namespace {

// Fresh bytes on each run mean that a matching hash or file can't be left over from an earlier
// one. The length is passed on as an int, so n must fit in one.
std::string random_bytes(size_t n) {
  std::string s(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(n));
  return s;
}

// Base64 gives 4 characters for each started group of 3 bytes, and EVP_EncodeBlock adds a closing
// zero byte, hence the + 1. For a 32-byte key the buffer is 4 × 11 + 1 = 45, and the final resize
// drops the zero byte to leave 44.
std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// A closing newline adds no empty line, so the size of the result is the number of records:
// "a\nb\n" gives two. A last line without a newline still counts.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The messages of one kind that the phone received, in order.
std::vector<json> received(const json& report, const std::string& t) {
  std::vector<json> out;
  for (const auto& m : report["got"])
    if (m.value("t", "") == t) out.push_back(m);
  return out;
}

// Each test plays a script of steps on a TestPhone while the real backup_pull command connects to
// it. Both sides share one key, given to the phone as hex and to the command as base64. The
// command's answer just says whether the pull began; its outcome arrives later as an event, so
// tests call start() and then wait_for_end(), or pull() for both together with the phone's report.
class PullTest : public BackupHome {
 protected:
  Invoker inv;
  // Must stay above key_hex, since members are initialised in the order they are declared.
  std::string key = random_bytes(32);
  std::string key_hex = hex_string(key);
  // Events taken from the app but not yet claimed. With pulls running side by side, a wait for one
  // may collect the end of another, which has to be kept for its own wait.
  std::vector<SentEvent> seen;

  void SetUp() override {
    BackupHome::SetUp();
    backup::register_backup_commands(inv.dispatcher);
  }
  void TearDown() override {
    // Takes away the invented free space figure even when a test stopped early, so that later
    // tests see the real disk.
    platform::set_free_space_hook({});
    BackupHome::TearDown();
  }

  shell::Reply start(int port, const std::string& label = "main", const json& who = nullptr) {
    json args = {{"host", kPhoneHost}, {"port", port}, {"token", "tok-1"}, {"sk", base64(key)}};
    // A pull without a family member leaves the field out instead of sending null.
    if (!who.is_null()) args["who"] = who;
    return inv.call("backup_pull", args, label);
  }

  // One whole pull against a phone playing `steps`: the end event and the phone's report.
  std::pair<json, json> pull(const json& steps, const std::string& label = "main", const json& who = nullptr) {
    TestPhone phone(steps, key_hex, home);
    EXPECT_GT(phone.port, 0);
    auto r = start(phone.port, label, who);
    EXPECT_FALSE(is_fail(r)) << fail_text(r);
    // A refused request produces no end event, so waiting for one would just run into the time
    // limit.
    if (is_fail(r)) return {nullptr, phone.report()};
    json end = wait_for_end(label, who);
    return {end, phone.report()};
  }

  // An end belongs to a pull when window label and family member both match. Anything else stays
  // in `seen`, so overlapping pulls can be awaited in either order.
  json wait_for_end(const std::string& label, const json& who) {
    // A steady clock keeps the limit right if the system time is changed meanwhile.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (std::chrono::steady_clock::now() < guard) {
      for (auto& e : inv.app.take_events()) seen.push_back(e);
      for (auto it = seen.begin(); it != seen.end(); ++it) {
        const json& p = it->payload;
        if (it->label == label && it->event == "backup" && p["who"] == who && (p["op"] == "done" || p["op"] == "failed")) {
          // Copied before the erase, because p refers to the element about to go. Erasing it makes
          // a second wait for the same pull find the next end and not this one again.
          json end = p;
          seen.erase(it);
          return end;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the pull never ended";
    return nullptr;
  }

  // Reads whatever has piled up since `seen` was last cleared, for all windows together. Clear it
  // between pulls when the count matters.
  std::vector<json> progress() {
    std::vector<json> out;
    for (const auto& e : seen)
      if (e.event == "backup" && e.payload["op"] == "progress") out.push_back(e.payload);
    return out;
  }

  fs::path phone_folder() const { return pictures() / "Phone"; }
};

TEST_F(PullTest, ThreePhotosAndAVideoAreStoredByMonthIndexedAndHashed) {
  RUN_IN_PRIVATE_NET_WITH(kPhoneHost);
  const std::string p1 = random_bytes(100000), p2 = random_bytes(3), p3 = random_bytes(70000);
  // Full-size frames (2 MiB each, the largest allowed) plus a short one.
  const std::string video = random_bytes(2 * 2097119 + 5000);
  // IMG_3 carries the month "2024/7", which lacks the leading zero, so it is expected directly in
  // the phone folder. The number given with "bye" comes back as "left" in the end event.
  const json steps = {
      {{"recv", 1}},
      {{"offer", {{"id", "1001-1"}, {"name", "IMG_1.jpg"}, {"ym", "2024/07"}, {"data", hex_string(p1)}}}},
      {{"offer", {{"id", "1002"}, {"name", "IMG_2.jpg"}, {"ym", "2024/07"}, {"data", hex_string(p2)}}}},
      {{"offer", {{"id", "1003"}, {"name", "IMG_3.png"}, {"ym", "2024/7"}, {"data", hex_string(p3)}}}},
      {{"offer", {{"id", "2001"}, {"name", "VID_1.mp4"}, {"ym", "2025/01"}, {"video", true}, {"data", hex_string(video)}}}},
      {{"bye", 2}},
  };
  auto [end, report] = pull(steps);
  ASSERT_TRUE(report["error"].is_null()) << report.dump();
  EXPECT_EQ(end, json({{"op", "done"}, {"copied", 4}, {"videos", 1}, {"left", 2}, {"who", nullptr}, {"to", nullptr}}));
  auto prog = progress();
  ASSERT_EQ(prog.size(), 4u);
  // One progress event per stored file, each with the running count and not the bytes moved.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(prog[i]["copied"], i + 1);

  auto hi = received(report, "hi");
  ASSERT_EQ(hi.size(), 1u);
  EXPECT_EQ(hi[0]["token"], "tok-1");
  EXPECT_TRUE(hi[0]["free"].is_number_unsigned());
  // No partial copies exist yet, so each file is asked for from its first byte.
  for (const auto& b : received(report, "bytes")) EXPECT_EQ(b["at"], 0);

  const std::vector<std::pair<fs::path, std::string>> stored = {
      {phone_folder() / "2024" / "07" / "IMG_1.jpg", p1},
      {phone_folder() / "2024" / "07" / "IMG_2.jpg", p2},
      {phone_folder() / "IMG_3.png", p3},
      {phone_folder() / "2025" / "01" / "VID_1.mp4", video},
  };
  const std::vector<std::string> ids = {"1001-1", "1002", "1003", "2001"};
  auto oks = received(report, "ok");
  ASSERT_EQ(oks.size(), 4u);
  // The index ties a phone's id to a stored file. The second file records what was seen on disk,
  // with the modification time, and has no id to check here. Both grow by one line per new file,
  // in the order of the offers.
  const auto index_lines = lines_of(slurp_file(app_dir() / "backup-index.jsonl"));
  const auto cache_lines = lines_of(slurp_file(app_dir() / "backup-index.checked.jsonl"));
  ASSERT_EQ(index_lines.size(), 4u);
  ASSERT_EQ(cache_lines.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const auto& [path, bytes] = stored[i];
    ASSERT_TRUE(fs::is_regular_file(path)) << path;
    EXPECT_EQ(slurp_file(path), bytes);
    // The hash is taken from the file on disk and then compared with what the phone was told, the
    // index and the checked file, so a mix-up in any one of them shows.
    const std::string sha = sha256sum(path);
    ASSERT_EQ(sha.size(), 64u);
    EXPECT_EQ(oks[i]["id"], ids[i]);
    EXPECT_EQ(oks[i]["sha"], sha);
    // Compared as raw text, which fixes the order of the fields and the absence of spaces as well
    // as the values.
    EXPECT_EQ(index_lines[i], "{\"id\":\"" + ids[i] + "\",\"size\":" + std::to_string(bytes.size()) + ",\"sha\":\"" +
                                  sha + "\",\"path\":" + json(path.string()).dump() + "}");
    // Parsed instead of compared as text, because the modification time is not known beforehand.
    json seen_line = json::parse(cache_lines[i]);
    EXPECT_EQ(seen_line["path"], path.string());
    EXPECT_EQ(seen_line["size"], bytes.size());
    EXPECT_EQ(seen_line["sha"], sha);
    EXPECT_GT(seen_line["mt"].get<uint64_t>(), 0u);
  }

  // Again: a held file is answered at once, the same photo under a new id is not kept twice.
  seen.clear();
  auto [end2, report2] = pull(json::array({
      {{"recv", 1}},
      {{"offer", {{"id", "1001-1"}, {"name", "IMG_1.jpg"}, {"ym", "2024/07"}, {"data", hex_string(p1)}}}},
      {{"offer", {{"id", "3001"}, {"name", "IMG_9.jpg"}, {"ym", "2024/08"}, {"data", hex_string(p1)}}}},
      {{"bye", nullptr}},
  }));
  ASSERT_TRUE(report2["error"].is_null()) << report2.dump();
  EXPECT_EQ(end2["op"], "done");
  // The held photo is not counted. The photo with the new id is, since it was fetched, even though
  // its second copy is not kept.
  EXPECT_EQ(end2["copied"], 1);
  EXPECT_EQ(end2["left"], 0);
  ASSERT_EQ(received(report2, "bytes").size(), 1u);  // only the new id was fetched
  // Both offers get an "ok" with the same hash, so the phone treats the duplicate as stored too.
  for (const auto& ok : received(report2, "ok")) EXPECT_EQ(ok["sha"], sha256sum(stored[0].first));
  EXPECT_FALSE(fs::exists(phone_folder() / "2024" / "08" / "IMG_9.jpg"));
  const auto lines2 = lines_of(slurp_file(app_dir() / "backup-index.jsonl"));
  ASSERT_EQ(lines2.size(), 5u);
  // The new id gets its own index line pointing at the first copy, so two ids lead to one file.
  EXPECT_EQ(json::parse(lines2[4])["path"], stored[0].first.string());
  // Still four lines, because no new file was added on disk.
  EXPECT_EQ(lines_of(slurp_file(app_dir() / "backup-index.checked.jsonl")).size(), 4u);
}

TEST_F(PullTest, CutTransferResumesFromThePartFile) {
  RUN_IN_PRIVATE_NET_WITH(kPhoneHost);
  const std::string data = random_bytes(1000000);
  // The phone sends chunks of 100000 bytes and breaks off at 400000, so four whole chunks have
  // arrived when the connection is reset.
  auto [end, report] = pull(json::array({
      {{"recv", 1}},
      {{"offer", {{"id", "4004"}, {"name", "IMG_4.jpg"}, {"ym", "2023/12"}, {"data", hex_string(data)},
                  {"chunk", 100000}, {"cut", 400000}}}},
  }));
  EXPECT_EQ(end["op"], "failed");
  EXPECT_EQ(end["why"], "Connection reset by peer (os error 104)");
  const fs::path part = phone_folder() / ".quorins-backup-4004.part";
  // The partial copy is named after the phone's id and lies in the phone folder itself, not in the
  // month's. The next pull finds it by that name.
  ASSERT_TRUE(fs::exists(part));
  EXPECT_EQ(fs::file_size(part), 400000u);

  // A partial copy longer than the offer is cut back to the offered size.
  const std::string longer = random_bytes(150);
  write_file(phone_folder() / ".quorins-backup-5005.part", longer);

  seen.clear();
  auto [end2, report2] = pull(json::array({
      {{"recv", 1}},
      {{"offer", {{"id", "4004"}, {"name", "IMG_4.jpg"}, {"ym", "2023/12"}, {"data", hex_string(data)}}}},
      {{"offer", {{"id", "5005"}, {"name", "IMG_5.jpg"}, {"ym", "2023/12"}, {"data", hex_string(longer.substr(0, 100))}}}},
      {{"bye", 0}},
  }));
  ASSERT_TRUE(report2["error"].is_null()) << report2.dump();
  EXPECT_EQ(end2["op"], "done");
  EXPECT_EQ(end2["copied"], 2);
  auto bytes = received(report2, "bytes");
  ASSERT_EQ(bytes.size(), 2u);
  // The request starts where the partial copy ends, leaving 600000 of the 1000000 bytes to send.
  EXPECT_EQ(bytes[0]["at"], 400000);
  // After trimming from 150 to 100 bytes nothing is left to fetch, yet the file must still be
  // asked for, finished and stored.
  EXPECT_EQ(bytes[1]["at"], 100);
  const fs::path stored = phone_folder() / "2023" / "12" / "IMG_4.jpg";
  // Comparing the whole content catches a resume that repeats or skips bytes, which the size of
  // the first part alone would not show.
  EXPECT_EQ(slurp_file(stored), data);
  EXPECT_EQ(received(report2, "ok")[0]["sha"], sha256sum(stored));
  EXPECT_EQ(slurp_file(phone_folder() / "2023" / "12" / "IMG_5.jpg"), longer.substr(0, 100));
  EXPECT_FALSE(fs::exists(part));
}

TEST_F(PullTest, EachMalformedFrameEndsThePullWithItsFailure) {
  RUN_IN_PRIVATE_NET_WITH(kPhoneHost);
  const std::string parse_error = "[json.exception.parse_error";
  struct Row {
    const char* what;
    json steps;  // after "hi"
    std::string why;
  };
  // A frame's length includes 33 bytes besides its text, so 33 is the smallest valid value and 32
  // is refused. The largest is 2097152, which leaves 2097119 for data. An id needs at least three
  // digits, as "123" gets past that check and "12" does not. The size limit of 2^39 is
  // 549755813888, one less than the refused row.
  const std::vector<Row> rows = {
      {"length 32", {{{"frame", {{"length", 32}, {"head_only", true}}}}}, "bad frame"},
      {"length 2 MiB + 1", {{{"frame", {{"length", 2097153}, {"head_only", true}}}}}, "bad frame"},
      {"length 33 is read, then its empty text is not JSON", {{{"frame", {{"text", ""}}}}}, parse_error},
      {"altered bytes", {{{"frame", {{"text", "{\"t\":\"bye\"}"}, {"tamper", true}}}}}, "unlock"},
      {"first frame numbered 1", {{{"frame", {{"text", "{\"t\":\"bye\"}"}, {"seq", 1}}}}}, "order"},
      {"data before any offer", {{{"frame", {{"kind", 1}, {"hex", "00ff"}}}}}, "expected a message"},
      {"end without a file", {{{"send", {{"t", "end"}}}}}, "odd message"},
      {"not an object", {{{"send", json::array({1, 2})}}}, "odd message"},
      {"not JSON", {{{"frame", {{"text", "{nope"}}}}}, parse_error},
      {"id of 2 characters", {{{"offer", {{"id", "12"}, {"size", 1}}}}}, "bad file"},
      {"id with a letter", {{{"offer", {{"id", "12a4"}, {"size", 1}}}}}, "bad file"},
      {"size 0", {{{"offer", {{"id", "123"}, {"size", 0}}}}}, "bad file"},
      {"size over 2^39", {{{"offer", {{"id", "123"}, {"size", 549755813889ull}}}}}, "bad file"},
      {"offer during a transfer",
       {{{"offer", {{"id", "123"}, {"size", 1}, {"no_end", true}}}}, {{"send", {{"t", "file"}, {"id", "124"}, {"size", 1}}}}},
       "odd frame"},
      {"one byte too many", {{{"offer", {{"id", "777"}, {"name", "a.jpg"}, {"data", "00112233"}, {"extra", 1}}}}}, "too long"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Each script first takes the "hi", so the bad frame is the phone's first answer. The closing
    // step keeps the phone connected until the other side hangs up.
    json steps = json::array({{{"recv", 1}}});
    for (const auto& s : row.steps) steps.push_back(s);
    steps.push_back({{"wait_close", true}});
    auto [end, report] = pull(steps);
    EXPECT_EQ(end["op"], "failed");
    const std::string why = end["why"].get<std::string>();
    // The wording after this prefix belongs to the JSON library and gives details of the position,
    // so just the start is compared.
    if (row.why == parse_error)
      EXPECT_EQ(why.rfind(parse_error, 0), 0u) << why;  // the parser's own words follow
    else
      EXPECT_EQ(why, row.why);
  }

  // One byte short is no failure: the copy goes, the phone hears "bad" and the pull goes on.
  auto [end, report] = pull(json::array({
      {{"recv", 1}},
      {{"offer", {{"id", "778"}, {"name", "b.jpg"}, {"size", 5}, {"data", "00112233"}}}},
      {{"bye", 1}},
  }));
  // The short file counts neither as copied nor as a failure, and "left" still repeats the number
  // from "bye".
  EXPECT_EQ(end, json({{"op", "done"}, {"copied", 0}, {"videos", 0}, {"left", 1}, {"who", nullptr}, {"to", nullptr}}));
  auto bad = received(report, "bad");
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0]["id"], "778");
  // The partial copy is removed, so a later offer of this id starts from nothing instead of
  // resuming on bad data.
  EXPECT_FALSE(fs::exists(phone_folder() / ".quorins-backup-778.part"));
}

TEST_F(PullTest, LowFreeSpaceTellsThePhoneFullWithTheFigures) {
  RUN_IN_PRIVATE_NET_WITH(kPhoneHost);
  // Pretends that 3 GiB are free. The phone is told 1 GiB, so 2 GiB are held back. The 1.5 GiB
  // file then needs 1.5 + 2 = 3.5 GiB, more than the disk has.
  platform::set_free_space_hook([](const fs::path&) { return std::optional<uint64_t>(3ull << 30); });
  auto [end, report] = pull(json::array({
      {{"recv", 1}},
      {{"offer", {{"id", "9009"}, {"name", "big.mov"}, {"size", 1610612736}}}},
      {{"wait_close", true}},
  }));
  EXPECT_EQ(end["op"], "failed");
  EXPECT_EQ(end["why"], "full");
  EXPECT_EQ(received(report, "hi")[0]["free"], 1073741824);
  auto full = received(report, "full");
  ASSERT_EQ(full.size(), 1u);
  // "need" includes the reserve (3758096384 bytes is 3.5 GiB), while "free" already has it taken
  // off (1073741824 bytes is 1 GiB).
  EXPECT_EQ(full[0], json({{"t", "full"}, {"need", 3758096384ull}, {"free", 1073741824}}));
  EXPECT_TRUE(report["closed"].get<bool>());
}

TEST_F(PullTest, OnePullAtATimePerWindowAndPerFamilyMember) {
  RUN_IN_PRIVATE_NET_WITH(kPhoneHost);
  const fs::path go = home / "go";
  // The phone holds its "bye" until the file appears, which keeps the pull running for as long as
  // the test needs.
  TestPhone slow({{{"recv", 1}}, {{"wait_file", go.string()}}, {{"bye", 0}}}, key_hex, home);
  ASSERT_FALSE(is_fail(start(slow.port)));
  EXPECT_EQ(fail_text(start(slow.port)), "already copying");

  TestPhone slow_family({{{"recv", 1}}, {{"wait_file", go.string()}}, {{"bye", 0}}}, key_hex, home);
  // The same window may run a second pull if it is for a family member, because that one has its
  // own name and index.
  ASSERT_FALSE(is_fail(start(slow_family.port, "main", "Ann")));
  // The same family member from another window would write the same index.
  EXPECT_EQ(fail_text(start(slow_family.port, "p2", "Ann")), "already copying");

  // Another window's own phone is its own pull.
  auto [end_p2, report_p2] = pull(json::array({{{"recv", 1}}, {{"bye", 0}}}), "p2");
  // This pull finishes while the other two are still held open, so it did not wait for them.
  EXPECT_EQ(end_p2["op"], "done");

  // One file releases both waiting phones.
  write_file(go, "go");
  EXPECT_EQ(wait_for_end("main", nullptr)["op"], "done");
  EXPECT_EQ(wait_for_end("main", "Ann")["op"], "done");
  // Finished pulls free their names.
  auto [again, report_again] = pull(json::array({{{"recv", 1}}, {{"bye", 0}}}));
  // Uses the same window and no member again, which would be refused as "already copying" if the
  // first pull had kept its name.
  EXPECT_EQ(again["op"], "done");
}

TEST_F(PullTest, FamilyPullGoesToTheMembersPlaceAndIndex) {
  RUN_IN_PRIVATE_NET_WITH(kPhoneHost);
  const fs::path place = home / "drive";
  fs::create_directories(place);
  // Written straight to the file, so the pull must read the places itself and not depend on the
  // command that sets them.
  write_file(app_dir() / "backup-places.json", json{{"Ann", place.string()}}.dump());
  const std::string photo = random_bytes(2000);
  auto [end, report] = pull(json::array({
                                {{"recv", 1}},
                                {{"offer", {{"id", "6006"}, {"name", "IMG_6.jpg"}, {"ym", "2022/02"}, {"data", hex_string(photo)}}}},
                                {{"bye", 0}},
                            }),
                            "main", "Ann");
  // For a family member the end event also names the receiving folder, which is the place plus her
  // sub-folder.
  EXPECT_EQ(end, json({{"op", "done"}, {"copied", 1}, {"videos", 0}, {"left", 0}, {"who", "Ann"}, {"to", (place / "Ann").string()}}));
  EXPECT_EQ(slurp_file(place / "Ann" / "2022" / "02" / "IMG_6.jpg"), photo);
  EXPECT_EQ(lines_of(slurp_file(app_dir() / "backup-index-family-Ann.jsonl")).size(), 1u);
  // A family copy must leave the owner's index alone, or the two phones' ids would mix.
  EXPECT_FALSE(fs::exists(app_dir() / "backup-index.jsonl"));

  // The place's drive is gone: the pull ends at once, naming where it wanted to go.
  fs::remove_all(place);
  seen.clear();
  auto r = start(1, "main", "Ann");  // nothing listens there: a connection would fail differently
  // A missing drive is not a refusal: the command accepts the request and the failure comes as an
  // event.
  ASSERT_FALSE(is_fail(r));
  EXPECT_EQ(wait_for_end("main", "Ann"),
            json({{"op", "failed"}, {"why", "away"}, {"who", "Ann"}, {"to", (place / "Ann").string()}}));
}

// Needs no home folder or test phone, since each request here is turned down before anything
// starts.
TEST(PullChecks, RequestsAreCheckedBeforeAnythingStarts) {
  Invoker inv;
  backup::register_backup_commands(inv.dispatcher);
  const std::string good_key = base64(std::string(32, 'k'));
  // A request with nothing wrong in it. Each row changes one field, so the refusal can be put down
  // to that field.
  const json base = {{"host", "192.168.1.20"}, {"port", 4000}, {"token", "t"}, {"sk", good_key}};
  struct Row {
    json change;
    std::string why;
  };
  const std::vector<Row> rows = {
      {{{"who", "Phone"}}, "bad name"},
      {{{"who", "PHONE"}}, "bad name"},
      {{{"who", ""}}, "bad name"},
      {{{"host", "phone.local"}}, "bad host"},
      {{{"host", ""}}, "bad host"},
      {{{"host", "192.168.001.20"}}, "bad host"},
      {{{"host", "192.168.1.256"}}, "bad host"},
      {{{"host", "192.168.1"}}, "bad host"},
      {{{"host", "172.32.0.1"}}, "not a home address"},
      {{{"host", "127.0.0.1"}}, "not a home address"},
      {{{"host", "8.8.8.8"}}, "not a home address"},
      {{{"sk", base64(std::string(31, 'k'))}}, "bad key"},
      {{{"sk", base64(std::string(33, 'k'))}}, "bad key"},
      {{{"sk", good_key.substr(0, 43)}}, "bad key"},
      {{{"token", std::string(65, 't')}}, "bad key"},
  };
  for (const auto& row : rows) {
    json args = base;
    args.update(row.change);
    EXPECT_EQ(fail_text(inv.call("backup_pull", args)), row.why) << row.change.dump();
  }
  // Ports end at 65535. The message comes with further words, so the test looks just for the
  // argument's name.
  EXPECT_THAT(fail_text(inv.call("backup_pull", {{"host", "10.0.0.1"}, {"port", 70000}, {"token", "t"}, {"sk", good_key}})),
              ::testing::HasSubstr("`port`"));

  // What is accepted, checked without starting anything.
  for (const char* host : {"192.168.1.20", "172.31.255.1", "172.16.0.1", "10.1.2.3"}) {
    auto a = backup::parse_ipv4(host);
    ASSERT_TRUE(a) << host;
    EXPECT_TRUE(backup::is_home_address(*a)) << host;
  }
  EXPECT_EQ(backup::decode_base64(good_key)->size(), 32u);
  // Nothing may follow the padding.
  EXPECT_FALSE(backup::decode_base64("QQ=A"));
  // Q and R stand for 16 and 17, giving the bits 010000 010001. The first eight make the letter A
  // and the remaining 0001 is not zero; "QQ==" would leave 0000.
  EXPECT_FALSE(backup::decode_base64("QR=="));  // stray bits after the last byte
}

}  // namespace
}  // namespace q::test
