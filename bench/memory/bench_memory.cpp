// Memory store timings beside the same statements run straight through the sqlite3 C API in
// the same run, printed as ratios (ours / raw). Usage: bench_memory [scratch folder]
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "memory/memory.h"
#include "support/fake_app.h"

using namespace q;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// QUORINS_BENCH_QUICK: a small store and one run, to show the benchmark still works.
const bool kQuick = std::getenv("QUORINS_BENCH_QUICK") != nullptr;
// These read kQuick as the program starts, so they must stay below it: globals of one file are
// initialised in the order they are declared.
const int kItems = kQuick ? 200 : 10000, kAdds = kQuick ? 10 : 200, kReps = kQuick ? 1 : 5;
constexpr int kDims = 384;

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Median of `reps` runs, in milliseconds.
double time_ms(int reps, const std::function<void()>& fn) {
  // reps must be at least 1, since the middle element is read without a check. Five runs give t[2]
  // of the sorted times, an even count gives the upper of the two middle ones, and a single run
  // gives itself.
  std::vector<double> t;
  for (int i = 0; i < reps; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    t.push_back(ms_since(t0));
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Takes the good results of exec, prepare and step alike, so one check serves all three; anything
// else prints the connection's last error and ends the process.
void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

// The memories table must exist and hold none of the keys k0, k1 and so on: key is unique
// (raw_add's ON CONFLICT relies on it), so a store seeded before stops the run here. The fixed
// generator seed gives the same vectors each run, and the single transaction spares a commit per
// row.
void seed(sqlite3* db) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1, 1);
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* st;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO memories (kind, key, text, at, tags, vec, imp, pin, meta) "
                           "VALUES ('moment', ?1, ?2, ?3, 'bench,item', ?4, 3, 0, '{\"src\":\"bench\"}')",
                           -1, &st, nullptr),
        db);
  std::vector<float> v(kDims);
  for (int i = 0; i < kItems; ++i) {
    for (auto& x : v) x = u(rng);
    const std::string key = "k" + std::to_string(i), text = "Remembered thing number " + std::to_string(i) + " ✦";
    // SQLITE_TRANSIENT has SQLite copy the bytes at once; key and text die with each turn of the
    // loop, and v is overwritten in the next.
    sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, text.c_str(), -1, SQLITE_TRANSIENT);
    // Times rise by one per item, so ORDER BY at DESC has no ties among the seeded rows and begins
    // with the last one inserted.
    sqlite3_bind_int64(st, 3, 1700000000000LL + i);
    sqlite3_bind_blob(st, 4, v.data(), kDims * 4, SQLITE_TRANSIENT);  // x86: already little-endian
    check(sqlite3_step(st), db);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
}

// The statements memory_all runs, reading every column.
size_t raw_all(sqlite3* db, bool vecs) {
  // Everything read is summed and returned, so that the reads and copies have a use the optimiser
  // must keep.
  size_t sink = 0;
  sqlite3_stmt* st;
  check(sqlite3_prepare_v2(db, "SELECT id, kind, key, text, at, used, tags, vec, imp, pin, meta FROM memories ORDER BY at DESC",
                           -1, &st, nullptr),
        db);
  std::vector<float> v;
  while (sqlite3_step(st) == SQLITE_ROW) {
    sink += sqlite3_column_int64(st, 0) + sqlite3_column_int64(st, 4) + sqlite3_column_int64(st, 5);
    for (int c : {1, 2, 3, 6, 10}) {
      // NULL for a row without a key, as raw_add writes them, hence the test before strlen.
      const auto* p = sqlite3_column_text(st, c);
      sink += p ? std::strlen(reinterpret_cast<const char*>(p)) : 0;
    }
    // Without vecs the blob is left unread, though the SELECT names its column. With it, 1536
    // bytes become 384 floats in a buffer reused from row to row.
    if (vecs && sqlite3_column_type(st, 7) == SQLITE_BLOB) {
      const int n = sqlite3_column_bytes(st, 7);
      v.resize(static_cast<size_t>(n) / 4);
      std::memcpy(v.data(), sqlite3_column_blob(st, 7), v.size() * 4);
      sink += v.size();
    }
    sink += sqlite3_column_int64(st, 8) + sqlite3_column_int64(st, 9);
  }
  sqlite3_finalize(st);
  for (const char* k : {"summary", "on", "health", "vecModel"}) {
    check(sqlite3_prepare_v2(db, "SELECT v FROM meta WHERE k = ?1", -1, &st, nullptr), db);
    sqlite3_bind_text(st, 1, k, -1, SQLITE_STATIC);
    if (sqlite3_step(st) == SQLITE_ROW) sink += sqlite3_column_bytes(st, 0);
    sqlite3_finalize(st);
  }
  return sink;
}

// The three statements of one memory_add.
void raw_add(sqlite3* db, int i) {
  sqlite3_stmt* st;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO memories (kind, key, text, at, tags, imp, pin, meta) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
                           "ON CONFLICT(key) DO UPDATE SET text = excluded.text, at = excluded.at, tags = excluded.tags, vec = NULL,\n"
                           "imp = excluded.imp, pin = MAX(pin, excluded.pin), meta = excluded.meta\n"
                           "RETURNING id",
                           -1, &st, nullptr),
        db);
  const std::string text = "Fact number " + std::to_string(i);
  sqlite3_bind_text(st, 1, "fact", -1, SQLITE_STATIC);
  // NULLs never conflict in a unique column, so every call inserts a new row and the DO UPDATE
  // branch stays idle.
  sqlite3_bind_null(st, 2);
  sqlite3_bind_text(st, 3, text.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(st, 4, i);
  sqlite3_bind_text(st, 5, "a,b", -1, SQLITE_STATIC);
  sqlite3_bind_int64(st, 6, 2);
  sqlite3_bind_int64(st, 7, 0);
  sqlite3_bind_text(st, 8, "", -1, SQLITE_STATIC);
  // RETURNING hands back a row first; stepping on to the end completes the statement and, with no
  // transaction open, commits it.
  while (sqlite3_step(st) == SQLITE_ROW) {
  }
  sqlite3_finalize(st);
  check(sqlite3_prepare_v2(db,
                           "DELETE FROM memories WHERE id IN (SELECT id FROM memories\n"
                           "WHERE kind NOT IN ('moment', 'chat') AND pin = 0 AND (key IS NULL OR key NOT LIKE 'first-%')\n"
                           "ORDER BY imp DESC, used DESC, at DESC LIMIT -1 OFFSET ?1)",
                           -1, &st, nullptr),
        db);
  // Keeps the first 400 unpinned rows in that order and deletes the rest; LIMIT -1 means no limit.
  // The key IS NULL test matters, as NULL NOT LIKE is not true and would leave keyless facts out
  // of the count.
  sqlite3_bind_int64(st, 1, 400);
  check(sqlite3_step(st), db);
  sqlite3_finalize(st);
  check(sqlite3_exec(db,
                     "DELETE FROM memories WHERE id IN (SELECT id FROM memories WHERE kind = 'chat' AND pin = 0 "
                     "ORDER BY at DESC LIMIT -1 OFFSET 200)",
                     nullptr, nullptr, nullptr),
        db);
}

// SQLite would create a missing file without tables, so memory_all has to run on the path first.
// The timeout waits up to 5 s for another connection's lock. The caller closes the handle.
sqlite3* open_raw(const std::string& path) {
  sqlite3* db;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::exit(1);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, "PRAGMA secure_delete = ON", nullptr, nullptr, nullptr);
  return db;
}

// A ratio above 1 means the store is slower: 12 ms against 8 ms prints 1.50.
void line(const char* what, double ours, double raw) {
  std::printf("%-44s quorins %9.2f ms   sqlite3 C API %9.2f ms   ratio %6.2f\n", what, ours, raw, ours / raw);
}

}  // namespace

int main(int argc, char** argv) {
  std::string base = argc > 1 ? argv[1] : (fs::temp_directory_path() / "quorins-bench-XXXXXX").string();
  if (argc <= 1 && !mkdtemp(base.data())) return 1;
  const std::string folder = base + "/data";

  test::Invoker inv;
  memory::manage_memory(inv.states, folder);
  memory::register_memory_commands(inv.dispatcher);
  // Straight through the dispatcher, as the shell does (the test Invoker copies its answers).
  auto call = [&](const char* name, const json& args, const char* label = "main") {
    shell::Call c;
    c.name = name;
    c.args = args;
    c.label = label;
    c.ctx = {&inv.app, &inv.states};
    json out;
    // The callback writes to the local out, so the command must reply before handle returns.
    inv.dispatcher.handle(std::move(c), [&](shell::Reply r) {
      if (test::is_fail(r)) {
        std::fprintf(stderr, "%s: %s\n", name, test::fail_text(r).c_str());
        std::exit(1);
      }
      out = std::move(std::get<json>(r));
    });
    return out;
  };

  call("memory_all", json::object());  // creates the file and schema
  sqlite3* raw = open_raw(folder + "/memory.db");
  seed(raw);

  std::printf("memory store, %d items of %d-number vectors, median of %d runs\n", kItems, kDims, kReps);
  for (bool vecs : {false, true}) {
    // n gathers sizes from both sides; zero at the end means nothing was read.
    size_t n = raw_all(raw, vecs) + call("memory_all", {{"withVecs", vecs}}).size();  // warm up
    const double ours = time_ms(kReps, [&] { n += call("memory_all", {{"withVecs", vecs}})["items"].size(); });
    const double ours_text = time_ms(kReps, [&] { n += call("memory_all", {{"withVecs", vecs}}).dump().size(); });
    const double base_ms = time_ms(kReps, [&] { n += raw_all(raw, vecs); });
    line(vecs ? "memory_all, withVecs" : "memory_all, no vectors", ours, base_ms);
    line(vecs ? "memory_all, withVecs, as JSON text" : "memory_all, no vectors, as JSON text", ours_text, base_ms);
    if (n == 0) return 1;
  }

  // Adds: p2's file through the commands, p3's file through the raw statements.
  call("memory_all", json::object(), "p2");
  call("memory_all", json::object(), "p3");
  // Its own file, given its schema by the memory_all call above, so neither side's adds enlarge
  // the other's table.
  sqlite3* raw3 = open_raw(folder + "/memory-p3.db");
  int i = 0, j = 0;
  // Timed once, as repeats would run on a grown table; the figure is the total for all kAdds adds.
  const double ours_add = time_ms(1, [&] {
    for (int k = 0; k < kAdds; ++k)
      call("memory_add", {{"kind", "fact"}, {"text", "Fact number " + std::to_string(i)}, {"at", i}, {"tags", "a,b"}},
           "p2"),
          ++i;
  });
  const double raw_add_ms = time_ms(1, [&] {
    for (int k = 0; k < kAdds; ++k) raw_add(raw3, j++);
  });
  char what[64];
  std::snprintf(what, sizeof what, "memory_add x %d (each committed)", kAdds);
  line(what, ours_add, raw_add_ms);

  sqlite3_close(raw);
  sqlite3_close(raw3);
  // Only the folder made here is removed; one named by the caller stays.
  if (argc <= 1) fs::remove_all(base);
  return 0;
}
