// The database files as an outside reader (the sqlite3 tool) sees them: names per person,
// schema, migrations of older files, failed opens, and forgotten text leaving the file.
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "memory_support.h"
#include "platform/paths.h"
#include "support/private_net.h"

using namespace q;
using namespace q::test;
using nlohmann::json;

namespace {

// Quoted because NOTNULL is also an SQL operator. Sorting by cid makes the position of each column
// part of what the tests compare, not just its name and type.
const char* kColumnsSql =
    "SELECT name, type, \"notnull\" AS nn, dflt_value AS dflt, pk FROM pragma_table_info('memories') ORDER BY cid";

// Defaults come back as the SQL text of the default expression, so a numeric default is the string
// "0" and an empty text default is the two quote characters. A nullable column without a default
// gives JSON null. A new column in the schema must be added here at the same position.
json expected_columns() {
  return json::parse(R"([
    {"name":"id","type":"INTEGER","nn":0,"dflt":null,"pk":1},
    {"name":"kind","type":"TEXT","nn":1,"dflt":null,"pk":0},
    {"name":"key","type":"TEXT","nn":0,"dflt":null,"pk":0},
    {"name":"text","type":"TEXT","nn":1,"dflt":null,"pk":0},
    {"name":"at","type":"INTEGER","nn":1,"dflt":null,"pk":0},
    {"name":"used","type":"INTEGER","nn":1,"dflt":"0","pk":0},
    {"name":"tags","type":"TEXT","nn":1,"dflt":"''","pk":0},
    {"name":"vec","type":"BLOB","nn":0,"dflt":null,"pk":0},
    {"name":"imp","type":"INTEGER","nn":1,"dflt":"2","pk":0},
    {"name":"pin","type":"INTEGER","nn":1,"dflt":"0","pk":0},
    {"name":"meta","type":"TEXT","nn":1,"dflt":"''","pk":0}])");
}

}  // namespace

// Two people write through one invoker, then the sqlite3 tool checks each file from outside, so a
// fault shared by the writing and reading commands cannot hide itself.
TEST(MemoryDb, FreshFolderGetsOneFilePerPersonWithTheFullSchema) {
  TempDir tmp;
  // TempDir makes only the top folder, so the first write has to create three missing levels
  // before SQLite can open a file there.
  const std::string folder = tmp.str("a/b/com.tallowmere.quorins");
  MemoryInvoker inv(folder);

  // Kept because the row read back below is compared together with its id.
  const int64_t main_id = inv.add({{"kind", "fact"}, {"text", "Likes tea"}, {"at", 100}});
  inv.add({{"kind", "moment"}, {"key", "first-flip"}, {"text", "Flipped"}, {"at", 200}, {"tags", "fun"}}, "p2");
  ASSERT_GT(main_id, 0);

  for (const char* file : {"memory.db", "memory-p2.db"}) {
    const std::string db = folder + "/" + file;
    ASSERT_TRUE(fs::exists(db)) << file;
    EXPECT_EQ(cli_rows(db, kColumnsSql), expected_columns()) << file;
    EXPECT_EQ(cli_rows(db, "SELECT name, type, \"notnull\" AS nn, pk FROM pragma_table_info('meta') ORDER BY cid"),
              json::parse(R"([{"name":"k","type":"TEXT","nn":0,"pk":1},{"name":"v","type":"TEXT","nn":1,"pk":0}])"));
    const json sql = cli_rows(db, "SELECT sql FROM sqlite_master WHERE name = 'memories'");
    // SQLite keeps the CREATE TABLE statement word for word, comments and spacing included, so
    // even a reformatted schema comment makes this search fail.
    EXPECT_NE(sql[0]["sql"].get<std::string>().find("at INTEGER NOT NULL,          -- ms since 1970\n"),
              std::string::npos);
    // SQLite gives this name to the index it builds by itself for the first UNIQUE constraint. The
    // INTEGER PRIMARY KEY is the rowid and gets no such index, so the name can only belong to key.
    EXPECT_EQ(cli_rows(db, "SELECT count(*) AS n FROM sqlite_master WHERE name = 'sqlite_autoindex_memories_1'"),
              json::parse(R"([{"n":1}])"));  // key is UNIQUE
  }
  // Each person's rows only in their own file.
  EXPECT_EQ(cli_rows(folder + "/memory.db", "SELECT id, kind, key, text, at, used, tags, vec, imp, pin, meta FROM memories"),
            json::parse(R"([{"id":)" + std::to_string(main_id) +
                        R"(,"kind":"fact","key":null,"text":"Likes tea","at":100,"used":0,"tags":"","vec":null,"imp":2,"pin":0,"meta":""}])"));
  EXPECT_EQ(cli_rows(folder + "/memory-p2.db", "SELECT kind, key, text, tags FROM memories"),
            json::parse(R"([{"kind":"moment","key":"first-flip","text":"Flipped","tags":"fun"}])"));
  EXPECT_EQ(inv.items(false, "p2").size(), 1u);
  // Asking for the items of a person who has never written gives an empty list, and that read
  // alone creates the file, as the next check shows.
  EXPECT_EQ(inv.items(false, "p3").size(), 0u);
  EXPECT_TRUE(fs::exists(folder + "/memory-p3.db"));
}

// Each case builds an old file with the sqlite3 tool, lets a plain read command open it, and then
// compares schema and rows from outside. The first case lacks five columns, the second lacks the
// last three.
TEST(MemoryDb, OlderFilesAreMigratedInPlaceWithNothingLost) {
  struct Case {
    const char* name;
    const char* schema;
    const char* rows;
    // The vec values are written as hex text because the query below reads the blob through hex().
    json expect;  // rows after migration, ordered by id
  } cases[] = {
      {"oldest: six columns",
       "CREATE TABLE memories (id INTEGER PRIMARY KEY, kind TEXT NOT NULL, key TEXT UNIQUE, text TEXT NOT NULL,"
       " at INTEGER NOT NULL, used INTEGER NOT NULL DEFAULT 0);"
       "CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT NOT NULL);",
       "INSERT INTO memories VALUES (1, 'fact', NULL, 'Likes tea', 10, 3), (7, 'moment', 'first-flip', 'Flip ✦', 20, 0);"
       "INSERT INTO meta VALUES ('summary', 'We talked.'), ('on', '0');",
       json::parse(R"([
         {"id":1,"kind":"fact","key":null,"text":"Likes tea","at":10,"used":3,"tags":"","vec":null,"imp":2,"pin":0,"meta":""},
         {"id":7,"kind":"moment","key":"first-flip","text":"Flip ✦","at":20,"used":0,"tags":"","vec":null,"imp":2,"pin":0,"meta":""}])")},
      {"tags and vec but no imp",
       "CREATE TABLE memories (id INTEGER PRIMARY KEY, kind TEXT NOT NULL, key TEXT UNIQUE, text TEXT NOT NULL,"
       " at INTEGER NOT NULL, used INTEGER NOT NULL DEFAULT 0, tags TEXT NOT NULL DEFAULT '', vec BLOB);"
       "CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT NOT NULL);",
       "INSERT INTO memories VALUES (3, 'event', 'trip', 'Went to Oslo', 30, 1, 'travel', X'0000803F');"
       "INSERT INTO meta VALUES ('summary', 'We talked.'), ('on', '0');",
       json::parse(R"([
         {"id":3,"kind":"event","key":"trip","text":"Went to Oslo","at":30,"used":1,"tags":"travel","vec":"0000803F","imp":2,"pin":0,"meta":""}])")},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const std::string db = tmp.str("memory.db");
    cli_script(db, std::string(c.schema) + c.rows);

    // The old file has to be in place before the first command, or that command would create a
    // fresh one and nothing would be migrated.
    MemoryInvoker inv(tmp.str());
    const json all = inv.ok("memory_all", {{"withVecs", true}});
    EXPECT_EQ(all["items"].size(), c.expect.size()) << c.name;
    EXPECT_EQ(all["summary"], "We talked.") << c.name;
    // The meta table holds the text '0' under 'on', and the command answers with a JSON boolean,
    // so this also checks the conversion.
    EXPECT_EQ(all["on"], false) << c.name;

    // The same list as for a fresh file, order included, so the missing columns have to be
    // appended in the schema's own order: tags, vec, imp, pin, meta for the oldest file.
    EXPECT_EQ(cli_rows(db, kColumnsSql), expected_columns()) << c.name;
    EXPECT_EQ(cli_rows(db, "SELECT id, kind, key, text, at, used, tags, hex(vec) AS vec, imp, pin, meta FROM memories "
                           "ORDER BY id"),
              [&] {
                // A copy, since c is const here. Only the null vec values are changed to match
                // what the query returns.
                json e = c.expect;
                for (auto& r : e)
                  if (r["vec"].is_null()) r["vec"] = "";  // hex(NULL) is ''
                return e;
              }())
        << c.name;
    // The migrated file takes new rows with every column.
    inv.add({{"kind", "fact"}, {"text", "New"}, {"at", 99}, {"imp", 4}, {"pin", true}, {"meta", "{}"}});
    EXPECT_EQ(cli_rows(db, "SELECT imp, pin, meta FROM memories WHERE text = 'New'"),
              json::parse(R"([{"imp":4,"pin":1,"meta":"{}"}])"))
        << c.name;
    EXPECT_EQ(cli_rows(db, "PRAGMA integrity_check"), json::parse(R"([{"integrity_check":"ok"}])")) << c.name;
  }
}

// One invoker lives through three states of the same path: a file where the folder should be, a
// folder with a bad database, and a folder with none. A failed open must not be remembered, or the
// last step would fail as well.
TEST(MemoryDb, FailedOpenReportsAndIsTriedAgain) {
  TempDir tmp;
  const std::string folder = tmp.str("data");
  { std::ofstream(folder) << "not a folder"; }
  MemoryInvoker inv(folder);

  shell::Reply r = inv.call("memory_add", {{"kind", "fact"}, {"text", "x"}, {"at", 1}});
  ASSERT_TRUE(is_fail(r));
  EXPECT_FALSE(fail_text(r).empty());
  // The reason has to reach the caller as a message of its own, not as the general text for
  // unexpected errors.
  EXPECT_EQ(fail_text(r).find("internal error"), std::string::npos) << fail_text(r);

  // A file that is not a database: SQLite's own words.
  fs::remove(folder);
  fs::create_directory(folder);
  { std::ofstream(folder + "/memory.db") << std::string(4096, 'x'); }
  // A database starts with a fixed header string. These 4096 bytes are all 'x', so SQLite rejects
  // the file when it first reads it.
  EXPECT_EQ(fail_text(inv.call("memory_all", json::object())), "file is not a database");

  fs::remove(folder + "/memory.db");
  // The same invoker now creates a new database and stores a row, without being built again.
  EXPECT_GT(inv.add({{"kind", "fact"}, {"text", "x"}, {"at", 1}}), 0);
  EXPECT_EQ(inv.items().size(), 1u);
}

// Every command, as a page would call it, on a file that cannot be read: each fails with
// SQLite's words (which the page tells the person about), and the file stays byte for byte.
TEST(MemoryDb, BrokenFilesAreLeftAsTheyAre) {
  // The arguments are well formed, so a failure can only come from the file and the exact error
  // text can be compared.
  const std::vector<std::pair<const char*, json>> commands = {
      {"memory_all", {{"withVecs", true}}},
      {"memory_add", {{"kind", "fact"}, {"text", "x"}, {"at", 1}}},
      {"memory_update", {{"id", 1}, {"text", "x"}, {"tags", ""}, {"at", 1}}},
      {"memory_used", {{"ids", {1, 2}}}},
      {"memory_forget", {{"id", 1}}},
      {"memory_forget_all", json::object()},
      {"memory_set", {{"k", "summary"}, {"v", "x"}}},
      {"memory_vecs", {{"model", "m"}, {"items", {{1, {0.5}}}}}},
  };
  TempDir tmp;
  const std::string good = tmp.str("good.db");
  {
    MemoryInvoker inv(tmp.str("made"));
    for (int i = 0; i < 200; ++i) inv.add({{"kind", "fact"}, {"text", "They like thing " + std::to_string(i)}, {"at", i}});
    fs::copy_file(tmp.str("made/memory.db"), good);
  }
  const std::string whole = file_bytes(good);
  // With SQLite's usual 4096-byte pages this is more than two pages, so the half kept by the
  // "truncated" case still has the whole first page. The header is then readable and the error is
  // about a damaged file, not a foreign one.
  ASSERT_GT(whole.size(), 8192u);
  // Bytes 100 to 163 are overwritten and the file header before them stays intact, so SQLite still
  // accepts the file as a database and fails only when it reads the schema.
  std::string flipped = whole;
  // The first page's tree header (after the 100-byte file header): the schema cannot be read.
  for (size_t i = 100; i < 164; ++i) flipped[i] = '\xff';
  // A fixed formula gives the same bytes on every run. Byte 0 comes out as 0, which already
  // differs from the header string of a database.
  std::string noise(40000, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);

  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // none: a folder in the file's place
    const char* fails;
  };
  const std::vector<Case> cases = {
      {"truncated", whole.substr(0, whole.size() / 2), "database disk image is malformed"},
      {"cut after the header", whole.substr(0, 100), "database disk image is malformed"},
      {"random bytes", noise, "file is not a database"},
      {"corrupted first page", flipped, "database disk image is malformed"},
      {"a folder", std::nullopt, "unable to open database file"},
  };
  for (const auto& c : cases) {
    const std::string folder = tmp.str(std::string("case-") + c.name);
    fs::create_directories(folder);
    const std::string db = folder + "/memory.db";
    if (c.bytes) {
      std::ofstream(db, std::ios::binary) << *c.bytes;
    } else {
      fs::create_directory(db);
    }
    MemoryInvoker inv(folder);
    // All commands run in turn on one invoker, so each also shows that the failures before it
    // changed nothing. The wipe is among them: it must fail too, not replace a file it cannot
    // read.
    for (const auto& [cmd, args] : commands) EXPECT_EQ(fail_text(inv.call(cmd, args)), c.fails) << c.name << " " << cmd;
    if (c.bytes) {
      // Compared inside EXPECT_TRUE so that a failure does not print both files' bytes.
      EXPECT_TRUE(file_bytes(db) == *c.bytes) << c.name << ": the file changed";
    } else {
      EXPECT_TRUE(fs::is_directory(db) && fs::is_empty(db)) << c.name;
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
    // No journal, backup or renamed copy may stay beside the file.
    EXPECT_EQ(left, std::vector<std::string>{"memory.db"}) << c.name;
  }
}

// A read-only data folder (here a read-only mount, in a mount namespace of the test's own):
// what is there is read, every write fails with SQLite's words, and the file stays as it was.
TEST(MemoryDb, AReadOnlyFolderIsReadAndLeftAsItIs) {
  constexpr const char* kMarker = "QUORINS_TEST_MOUNTNS";
  // The test runs twice. Without the marker it starts itself again under unshare and leaves; with
  // the marker it does the real work. The -r option maps the user to root, which mounting needs,
  // and -m keeps the mounts out of the rest of the system.
  if (!std::getenv(kMarker)) {
    rerun_under_unshare("-rm", kMarker);
    return;
  }
  TempDir tmp;
  const std::string db = tmp.str("memory.db");
  // A temporary invoker, destroyed at the end of this statement, writes the row while the folder
  // is still writable.
  MemoryInvoker(tmp.str()).add({{"kind", "fact"}, {"text", "They like tea"}, {"at", 1}});
  const std::string before = file_bytes(db);
  // Binding the folder onto itself turns it into a mount point. The read-only flag takes effect
  // only in a remount, hence the second call below.
  ASSERT_EQ(::mount(tmp.str().c_str(), tmp.str().c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  // Declared after tmp and before inv, so it is destroyed between them: inv goes first, then the
  // mount is detached, and only then can TempDir delete the folder's contents.
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{tmp.str()};
  ASSERT_EQ(::mount(nullptr, tmp.str().c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);

  MemoryInvoker inv(tmp.str());
  const json items = inv.items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["text"], "They like tea");
  // Reading worked just above, so opening the file must not depend on being able to write. Each of
  // these fails only at its own write.
  for (const auto& [cmd, args] : std::vector<std::pair<const char*, json>>{
           {"memory_add", {{"kind", "fact"}, {"text", "x"}, {"at", 2}}},
           {"memory_update", {{"id", 1}, {"text", "x"}, {"tags", ""}, {"at", 2}}},
           {"memory_used", {{"ids", {1}}}},
           {"memory_forget", {{"id", 1}}},
           {"memory_forget_all", json::object()},
           {"memory_set", {{"k", "summary"}, {"v", "x"}}},
       })
    EXPECT_EQ(fail_text(inv.call(cmd, args)), "attempt to write a readonly database") << cmd;
  EXPECT_TRUE(file_bytes(db) == before);
}

// The raw bytes of the file are searched, because SQL no longer shows a deleted row while SQLite
// may leave its content in the free space of a page.
TEST(MemoryDb, ForgottenTextLeavesTheFile) {
  TempDir tmp;
  MemoryInvoker inv(tmp.str());
  const std::string db = tmp.str("memory.db");
  const std::string secret = "zebra-password-4417";
  for (int i = 0; i < 50; ++i) inv.add({{"kind", "fact"}, {"text", "filler " + std::to_string(i)}, {"at", i}});
  const int64_t id = inv.add({{"kind", "fact"}, {"text", "My " + secret}, {"at", 100}, {"tags", "zebra-tag-991"}});
  // Shows that the text is stored readably in the file. Without this, not finding it later would
  // prove nothing.
  ASSERT_NE(file_bytes(db).find(secret), std::string::npos);
  inv.ok("memory_forget", {{"id", id}});
  const std::string bytes = file_bytes(db);
  EXPECT_EQ(bytes.find(secret), std::string::npos);
  EXPECT_EQ(bytes.find("zebra-tag-991"), std::string::npos);

  // Everything, then the file is rebuilt smaller.
  inv.ok("memory_set", {{"k", "summary"}, {"v", "summary-" + secret}});
  // About 36,000 bytes of text in 200 rows, so that emptying the table leaves many pages to give
  // back.
  for (int i = 0; i < 200; ++i)
    inv.add({{"kind", "moment"}, {"key", "k" + std::to_string(i)}, {"text", std::string(180, 'm')}, {"at", i}});
  const auto before = fs::file_size(db);
  inv.ok("memory_forget_all", json::object());
  // Deleting rows alone puts their pages on a free list and keeps the file's size, so a smaller
  // file means it was rebuilt or replaced.
  EXPECT_LT(fs::file_size(db), before);
  // This copy of the text was in the summary, which lives in the meta table, so wiping the
  // memories table alone would not pass.
  EXPECT_EQ(file_bytes(db).find(secret), std::string::npos);
  EXPECT_EQ(cli_rows(db, "SELECT count(*) AS n FROM memories"), json::parse(R"([{"n":0}])"));
}

TEST(MemoryDb, ClosingAPersonLetsTheFileGoAndStartsFresh) {
  TempDir tmp;
  MemoryInvoker inv(tmp.str());
  inv.add({{"kind", "fact"}, {"text", "p2 fact"}, {"at", 1}}, "p2");
  memory::close_memory_db(inv.states.get<memory::Memory>(), "p2");
  memory::close_memory_db(inv.states.get<memory::Memory>(), "p3");  // never opened: nothing happens
  // Linux lets an open file be removed, so this shows only that the file was there. The next line
  // is the real check: a connection still open on the removed file would go on returning the old
  // row.
  ASSERT_TRUE(fs::remove(tmp.str("memory-p2.db")));
  EXPECT_EQ(inv.items(false, "p2").size(), 0u);
  EXPECT_TRUE(fs::exists(tmp.str("memory-p2.db")));
}

TEST(MemoryDb, LocalDataFolderFollowsXdgRules) {
  // Puts a variable back when the test ends, also after an early exit. The optional keeps "unset"
  // apart from "set to an empty string", and the value is copied because a later setenv may
  // invalidate the pointer from getenv.
  struct Env {
    const char* name;
    std::optional<std::string> saved;
    explicit Env(const char* n) : name(n) {
      if (const char* v = std::getenv(n)) saved = v;
    }
    ~Env() {
      if (saved)
        setenv(name, saved->c_str(), 1);
      else
        unsetenv(name);
    }
  } xdg("XDG_DATA_HOME"), home("HOME");

  // The XDG folder counts only if it is an absolute path; unset, empty and relative values all
  // fall back to .local/share under HOME. A trailing slash must not double: "/data/x/" gives the
  // same result as "/data/x".
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* home;
    std::string expect;
  } cases[] = {
      {"/data/x", "/home/u", "/data/x/com.tallowmere.quorins"},
      {"/data/x/", "/home/u", "/data/x/com.tallowmere.quorins"},
      {nullptr, "/home/u", "/home/u/.local/share/com.tallowmere.quorins"},
      {"", "/home/u", "/home/u/.local/share/com.tallowmere.quorins"},
      {"relative/dir", "/home/u", "/home/u/.local/share/com.tallowmere.quorins"},
  };
  for (const auto& c : cases) {
    if (c.xdg)
      setenv("XDG_DATA_HOME", c.xdg, 1);
    else
      unsetenv("XDG_DATA_HOME");
    setenv("HOME", c.home, 1);
    EXPECT_EQ(platform::app_local_data_folder(), c.expect) << (c.xdg ? c.xdg : "(unset)");
  }
}
