// Killing the app mid-write: a child process writes through the memory commands in a loop and
// reports each write once its command has answered; it is killed with SIGKILL at random
// moments. After each kill the file must be sound and hold every reported write.
#include <signal.h>

#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "memory_support.h"

using namespace q;
using namespace q::test;
using nlohmann::json;

namespace {

std::vector<float> vec_for(int64_t seq) { return {static_cast<float>(seq), 0.5f, -1.25f}; }

std::string hex_blob(const std::vector<float>& v) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (float f : v) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    for (int b = 0; b < 4; ++b) {
      const unsigned byte = (u >> (8 * b)) & 0xFF;
      out += digits[byte >> 4];
      out += digits[byte & 15];
    }
  }
  return out;
}

// The writer. Before each command it reports "B <op> <id> <seq>", after its success
// "A <op> <id> <seq>". It never returns: the parent kills it.
[[noreturn]] void writer(const std::string& folder, int fd, int64_t round, bool wipe_first) {
  MemoryInvoker inv(folder);
  std::vector<int64_t> mine;
  auto say = [&](char kind, char op, int64_t id, int64_t seq) {
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%c %c %lld %lld\n", kind, op, static_cast<long long>(id),
                                static_cast<long long>(seq));
    if (write(fd, line, static_cast<size_t>(n)) != n) _exit(3);
  };
  auto ok = [&](const shell::Reply& r) {
    if (is_fail(r)) _exit(4);  // the parent sees the child end by itself and fails
    return value_of(r);
  };
  if (wipe_first) {
    say('B', 'X', 0, 0);
    ok(inv.call("memory_forget_all", json::object()));
    say('A', 'X', 0, 0);
  }
  for (int64_t i = 0; i < 100000; ++i) {
    const int64_t seq = round * 100000 + i;
    const int step = static_cast<int>(i % 10);
    if (step <= 5 || mine.empty()) {
      say('B', 'a', 0, seq);
      const int64_t id = ok(inv.call("memory_add", {{"kind", "moment"}, {"key", "k" + std::to_string(seq)},
                                                    {"text", "t" + std::to_string(seq)}, {"at", seq}}))
                             .get<int64_t>();
      mine.push_back(id);
      say('A', 'a', id, seq);
    } else if (step == 6) {
      const int64_t id = mine[static_cast<size_t>(seq) % mine.size()];
      say('B', 'u', id, seq);
      ok(inv.call("memory_update", {{"id", id}, {"text", "u" + std::to_string(seq)}, {"tags", ""}, {"at", seq}}));
      say('A', 'u', id, seq);
    } else if (step == 7 || step == 8) {
      const int64_t id = mine.back();
      say('B', 'v', id, seq);
      ok(inv.call("memory_vecs", {{"model", "m"}, {"items", {{id, vec_for(seq)}}}}));
      say('A', 'v', id, seq);
    } else {
      const int64_t id = mine.front();
      mine.erase(mine.begin());
      say('B', 'f', id, seq);
      ok(inv.call("memory_forget", {{"id", id}}));
      say('A', 'f', id, seq);
      say('B', 's', 0, seq);
      ok(inv.call("memory_set", {{"k", "summary"}, {"v", "s" + std::to_string(seq)}}));
      say('A', 's', 0, seq);
    }
  }
  _exit(0);
}

struct Row {
  std::string text;
  std::string vec;  // hex, "" for none
};

}  // namespace

TEST(MemoryCrash, KilledWritersLoseNoAcknowledgedWrite) {
  TempDir tmp;
  const std::string db = tmp.str("memory.db");
  std::map<int64_t, Row> model;  // what must be in the file
  std::optional<std::string> summary;
  std::mt19937 rng(20240611);

  for (int64_t round = 1; round <= 40; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const bool wipe = round % 8 == 0;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      writer(tmp.str(), fds[1], round, wipe);
    }
    close(fds[1]);

    // Let it write a random number of lines, then kill it at once or a moment later.
    FILE* in = fdopen(fds[0], "r");
    std::vector<std::string> lines;
    // Every other wipe is killed while it runs (deleting or rebuilding the file).
    const int kill_after = wipe && round % 16 == 0 ? 1 : std::uniform_int_distribution<int>(1, 90)(rng);
    char buf[128];
    while (static_cast<int>(lines.size()) < kill_after && std::fgets(buf, sizeof buf, in)) lines.emplace_back(buf);
    const int pause_us = std::uniform_int_distribution<int>(0, 3000)(rng);
    if (pause_us > 1500) usleep(static_cast<useconds_t>(pause_us - 1500));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself in round " << round;
    while (std::fgets(buf, sizeof buf, in)) lines.emplace_back(buf);  // written before the kill
    fclose(in);

    // Apply what was acknowledged; remember the command that may or may not have happened.
    std::optional<std::tuple<char, int64_t, int64_t>> open_cmd;
    for (const auto& l : lines) {
      char kind, op;
      long long id, seq;
      ASSERT_EQ(std::sscanf(l.c_str(), "%c %c %lld %lld", &kind, &op, &id, &seq), 4) << l;
      if (kind == 'B') {
        open_cmd = {op, id, seq};
        continue;
      }
      open_cmd.reset();
      const std::string s = std::to_string(seq);
      switch (op) {
        case 'X': model.clear(), summary.reset(); break;
        case 'a': model[id] = {"t" + s, ""}; break;
        case 'u': model[id].text = "u" + s, model[id].vec = ""; break;
        case 'v': model[id].vec = hex_blob(vec_for(seq)); break;
        case 'f': model.erase(id); break;
        case 's': summary = "s" + s; break;
      }
    }

    ASSERT_EQ(cli_rows(db, "PRAGMA integrity_check"), json::parse(R"([{"integrity_check":"ok"}])"))
        << "round " << round;
    std::map<int64_t, Row> found;
    for (const auto& r : cli_rows(db, "SELECT id, text, hex(vec) AS v FROM memories"))
      found[r["id"].get<int64_t>()] = {r["text"], r["v"]};
    const json srow = cli_rows(db, "SELECT v FROM meta WHERE k = 'summary'");
    const std::optional<std::string> found_summary =
        srow.empty() ? std::nullopt : std::optional<std::string>(srow[0]["v"].get<std::string>());

    const char open_op = open_cmd ? std::get<0>(*open_cmd) : 0;
    const int64_t open_id = open_cmd ? std::get<1>(*open_cmd) : 0;
    const int64_t open_seq = open_cmd ? std::get<2>(*open_cmd) : 0;
    if (open_op == 'X') {
      // A wipe cut short: each of its steps happened whole or not at all.
      EXPECT_TRUE(found.empty() || found.size() == model.size()) << "round " << round;
      if (found.empty()) model.clear();
      if (!found_summary) summary.reset();
    }
    for (const auto& [id, row] : model) {
      auto it = found.find(id);
      if (open_op == 'f' && id == open_id) {
        if (it == found.end()) continue;  // the forget went through
      }
      ASSERT_NE(it, found.end()) << "acknowledged row " << id << " lost in round " << round;
      const bool touched = id == open_id && (open_op == 'u' || open_op == 'v' || open_op == 'f');
      if (open_op == 'u' && touched && it->second.text == "u" + std::to_string(open_seq)) {
        EXPECT_EQ(it->second.vec, "") << "round " << round;
      } else if (open_op == 'v' && touched && it->second.vec == hex_blob(vec_for(open_seq))) {
        EXPECT_EQ(it->second.text, row.text) << "round " << round;
      } else {
        EXPECT_EQ(it->second.text, row.text) << "row " << id << " round " << round;
        EXPECT_EQ(it->second.vec, row.vec) << "row " << id << " round " << round;
      }
    }
    for (const auto& [id, row] : found) {
      if (model.count(id)) continue;
      // Only the add that was under way may have left a row nobody heard of.
      EXPECT_TRUE(open_op == 'a' && row.text == "t" + std::to_string(open_seq))
          << "unexpected row " << id << " (" << row.text << ") in round " << round;
    }
    if (open_op == 's' && found_summary == "s" + std::to_string(open_seq)) summary = found_summary;
    EXPECT_EQ(found_summary, summary) << "round " << round;
    if (::testing::Test::HasFailure()) return;
    model = found;  // the file as it now stands is the start of the next round
  }
}
