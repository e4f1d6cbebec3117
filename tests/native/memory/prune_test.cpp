// Pruning after adds: 400 facts and events, 200 chat gists; pinned items, moments and
// "first-" keys are never counted or removed.
#include <set>

#include "memory_support.h"

using namespace q;
using namespace q::test;
using nlohmann::json;

namespace {

std::set<std::string> texts(const std::string& db, const std::string& where) {
  std::set<std::string> out;
  for (const auto& r : cli_rows(db, "SELECT text FROM memories WHERE " + where)) out.insert(r["text"]);
  return out;
}

int64_t count(const std::string& db, const std::string& where) {
  return cli_rows(db, "SELECT count(*) AS n FROM memories WHERE " + where)[0]["n"];
}

}  // namespace

TEST(MemoryPrune, KeepsTheBestFactsAndTheNewestChats) {
  TempDir tmp;
  MemoryInvoker inv(tmp.str());
  const std::string db = tmp.str("memory.db");
  inv.ok("memory_all", json::object());  // creates the file

  // Seeded by another program in one go: 398 plain facts and events, two with other ranks,
  // one keyed "firstx" (not protected), the protected ones, and 200 chats plus a pinned one.
  std::string seed = "BEGIN;\n";
  for (int i = 0; i < 398; ++i)
    seed += "INSERT INTO memories (kind, text, at, imp) VALUES ('" + std::string(i % 2 ? "event" : "fact") + "', 'f" +
            std::to_string(i) + "', " + std::to_string(1000 + i) + ", 3);\n";
  seed +=
      "INSERT INTO memories (kind, text, at, imp, used) VALUES ('fact', 'low-imp', 5000, 1, 5);\n"
      "INSERT INTO memories (kind, text, at, imp, used) VALUES ('event', 'used-old', 1, 3, 1);\n"
      "INSERT INTO memories (kind, key, text, at, imp) VALUES ('fact', 'firstx', 'firstx', 0, 1);\n"
      "INSERT INTO memories (kind, text, at, imp, pin) VALUES ('fact', 'pinned', 0, 1, 1);\n"
      "INSERT INTO memories (kind, text, at, imp) VALUES ('moment', 'moment', 0, 1);\n"
      "INSERT INTO memories (kind, key, text, at, imp) VALUES ('fact', 'first-chat', 'first-chat', 0, 1);\n"
      "INSERT INTO memories (kind, key, text, at, imp) VALUES ('event', 'FIRST-hello', 'FIRST-hello', 0, 1);\n"
      "INSERT INTO memories (kind, text, at, pin) VALUES ('chat', 'chat-pinned', 0, 1);\n";
  for (int i = 0; i < 200; ++i)
    seed += "INSERT INTO memories (kind, text, at, imp) VALUES ('chat', 'c" + std::to_string(i) + "', " +
            std::to_string(100 + i) + ", 1);\n";
  seed += "COMMIT;\n";
  cli_script(db, seed);
  const std::string protected_rows = "text IN ('pinned', 'moment', 'first-chat', 'FIRST-hello', 'chat-pinned')";
  const std::string counted = "kind NOT IN ('moment', 'chat') AND pin = 0 AND (key IS NULL OR key NOT LIKE 'first-%')";
  ASSERT_EQ(count(db, counted), 401);

  // Any add prunes, a moment too: the lowest-ranked fact goes (importance, then use).
  inv.add({{"kind", "moment"}, {"text", "new moment"}, {"at", 9000}});
  EXPECT_EQ(count(db, counted), 400);
  EXPECT_EQ(count(db, "text = 'firstx'"), 0);
  EXPECT_EQ(count(db, "text = 'low-imp'"), 1);
  EXPECT_EQ(count(db, "kind = 'chat'"), 201);  // 200 unpinned and the pinned one

  // Low importance goes before anything else, however used or new.
  inv.add({{"kind", "fact"}, {"text", "new fact"}, {"at", 9001}, {"imp", 3}});
  EXPECT_EQ(count(db, counted), 400);
  EXPECT_EQ(count(db, "text = 'low-imp'"), 0);

  // Among equal importance, the least used and then the oldest goes.
  inv.add({{"kind", "event"}, {"text", "new event"}, {"at", 9001}, {"imp", 3}});
  EXPECT_EQ(count(db, counted), 400);
  EXPECT_EQ(count(db, "text = 'f0'"), 0);
  EXPECT_EQ(count(db, "text IN ('f1', 'used-old', 'new fact', 'new event')"), 4);

  // A new chat gist pushes out the oldest unpinned one only.
  inv.add({{"kind", "chat"}, {"text", "new chat"}, {"at", 9002}, {"imp", 1}});
  EXPECT_EQ(count(db, "kind = 'chat' AND pin = 0"), 200);
  EXPECT_EQ(count(db, "text = 'c0'"), 0);
  EXPECT_EQ(count(db, "text IN ('c1', 'new chat')"), 2);

  // A low-ranked fact added to a full store is itself the one that goes.
  inv.add({{"kind", "fact"}, {"text", "unimportant"}, {"at", 9003}, {"imp", 1}});
  EXPECT_EQ(count(db, "text = 'unimportant'"), 0);

  // The protected rows survive any number of adds.
  for (int i = 0; i < 20; ++i) inv.add({{"kind", i % 2 ? "chat" : "fact"}, {"text", "more"}, {"at", 10000 + i}, {"imp", 5}});
  EXPECT_EQ(texts(db, protected_rows),
            (std::set<std::string>{"pinned", "moment", "first-chat", "FIRST-hello", "chat-pinned"}));
  EXPECT_EQ(count(db, counted), 400);
  EXPECT_EQ(count(db, "kind = 'chat' AND pin = 0"), 200);
  EXPECT_EQ(count(db, "kind = 'moment'"), 2);
}
