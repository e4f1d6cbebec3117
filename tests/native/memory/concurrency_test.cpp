// Two people's windows writing at the same time, and another program holding the file.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "memory_support.h"

using namespace q;
using namespace q::test;
using nlohmann::json;

TEST(MemoryConcurrency, TwoWindowsWriteAtOnceEachToItsOwnFile) {
  TempDir tmp;
  MemoryInvoker inv(tmp.str());
  std::atomic<int> failures{0};
  auto writer = [&](const std::string& label) {
    for (int i = 0; i < 150; ++i) {
      const std::string n = std::to_string(i);
      const json key = i % 3 == 0 ? json(label + "-k" + std::to_string(i % 30)) : json(nullptr);
      shell::Reply r = inv.call("memory_add", {{"kind", i % 2 ? "chat" : "moment"}, {"key", key},
                                               {"text", label + " " + n}, {"at", i}}, label);
      if (is_fail(r)) ++failures;
      if (i % 10 == 0) {
        if (is_fail(inv.call("memory_all", {{"withVecs", true}}, label))) ++failures;
        if (is_fail(inv.call("memory_set", {{"k", "summary"}, {"v", label + " summary"}}, label))) ++failures;
      }
    }
  };
  std::thread a(writer, "main"), b(writer, "p2");
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);

  for (const std::string label : {"main", "p2"}) {
    const std::string db = tmp.str(memory::memory_db_name(label));
    // 150 adds, of which 50 share 10 keys per label (so 40 collapse into existing rows).
    EXPECT_EQ(cli_rows(db, "SELECT count(*) AS n FROM memories"), json::parse(R"([{"n":110}])")) << label;
    EXPECT_EQ(cli_rows(db, "SELECT count(*) AS n FROM memories WHERE text NOT LIKE '" + label + " %'"),
              json::parse(R"([{"n":0}])"))
        << label;
    EXPECT_EQ(cli_rows(db, "SELECT v FROM meta WHERE k = 'summary'"), json({{{"v", label + " summary"}}})) << label;
    EXPECT_EQ(cli_rows(db, "PRAGMA integrity_check"), json::parse(R"([{"integrity_check":"ok"}])"));
  }
}

TEST(MemoryConcurrency, WaitsForAnotherProgramsLockInsteadOfFailing) {
  TempDir tmp;
  MemoryInvoker inv(tmp.str());
  inv.add({{"kind", "fact"}, {"text", "before"}, {"at", 1}});

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(tmp.str("memory.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; INSERT INTO meta (k, v) VALUES ('x', 'y');", nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  // Starts while the other program holds the file; answers once it lets go.
  EXPECT_GT(inv.add({{"kind", "fact"}, {"text", "after"}, {"at", 2}}), 0);
  release.join();
  sqlite3_close(other);
  EXPECT_EQ(inv.items().size(), 2u);
}

// Another program holding one person's file keeps only that person's commands waiting: the
// others answer meanwhile, and the waiting command goes on once the file is let go.
TEST(MemoryConcurrency, AnotherProgramsLockHoldsUpOnlyThatPersonsMemory) {
  TempDir tmp;
  MemoryInvoker inv(tmp.str());
  inv.add({{"kind", "fact"}, {"text", "main before"}, {"at", 1}});
  inv.add({{"kind", "fact"}, {"text", "p2 before"}, {"at", 1}}, "p2");

  SqliteSession other(tmp.str("memory.db"), "BEGIN EXCLUSIVE; INSERT INTO meta (k, v) VALUES ('x', 'y');");
  auto waiting = std::async(std::launch::async, [&] { return inv.call("memory_add", {{"kind", "fact"}, {"text", "main after"}, {"at", 2}}); });
  // Main's command is under way (its window's lock taken) before p2 is asked.
  ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);

  EXPECT_GT(inv.add({{"kind", "fact"}, {"text", "p2 after"}, {"at", 2}}, "p2"), 0);
  EXPECT_EQ(inv.items(false, "p2").size(), 2u);
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "main's command ended while the file was held";

  EXPECT_EQ(other.finish("COMMIT;"), 0);
  const shell::Reply r = waiting.get();
  ASSERT_FALSE(is_fail(r)) << fail_text(r);
  EXPECT_EQ(inv.items().size(), 2u);
}
