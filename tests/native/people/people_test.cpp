// People's windows and their memory databases, through the commands as a page calls them.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "memory/memory.h"
#include "people/people.h"
#include "support/fake_app.h"
#include "support/private_x.h"

namespace q {
namespace {
namespace fs = std::filesystem;

// An app whose windows open and close, and whose fit or click-through can be made to fail.
struct WindowApp : test::FakeApp {
  std::vector<shell::WindowOptions> opened;
  std::vector<std::string> requests;
  // Empty lets every request succeed. "fit" is raised by set_position, while set_size has no
  // failing case.
  std::string fail;  // "fit" or "click-through"

  shell::Status open_window(const shell::WindowOptions& o) override {
    // Opening a label twice is an error here, so a repeated open_person can answer "null" only if
    // it does not ask for a second window.
    if (windows.count(o.label)) return "a window labelled " + o.label + " already exists";
    windows.insert(o.label);
    opened.push_back(o);
    return std::nullopt;
  }
  shell::Status close_window(const std::string& label) override {
    // Logged before the outcome is known, so an empty list proves that no close was even tried.
    requests.push_back("close " + label);
    // erase gives the number removed: 1 becomes an empty Status, which means success, and 0 the
    // failure text.
    return windows.erase(label) ? shell::Status{} : shell::no_window_text(label);
  }
  shell::Status set_position(const std::string& label, int32_t, int32_t) override {
    requests.push_back("position " + label);
    return fail == "fit" ? shell::Status("the window manager said no") : std::nullopt;
  }
  shell::Status set_size(const std::string& label, uint32_t, uint32_t) override {
    requests.push_back("size " + label);
    return std::nullopt;
  }
  shell::Status set_ignore_cursor_events(const std::string& label, bool ignore) override {
    requests.push_back(std::string(ignore ? "click-through " : "clicks ") + label);
    return fail == "click-through" ? shell::Status("no input shape") : std::nullopt;
  }
  shell::Status allow_media(const std::string& label) override {
    requests.push_back("media " + label);
    return std::nullopt;
  }
};

struct People : ::testing::Test {
  fs::path dir;
  shell::Dispatcher dispatcher;
  shell::States states;
  WindowApp app;
  // Borrowed from the reference manage_memory returns in SetUp; the fixture does not free it.
  memory::Memory* mem = nullptr;

  void SetUp() override {
    // mkdtemp overwrites the six X's in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/quorins-people-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // The same states object goes into the context of each call, which ties the commands to this
    // test's own directory.
    mem = &memory::manage_memory(states, dir.string());
    people::register_people_commands(dispatcher);
  }
  // Runs before the fixture's members are destroyed, so a database may still be open; Linux allows
  // its file to be unlinked all the same.
  void TearDown() override { fs::remove_all(dir); }

  // The label names the window the call comes from, not the person it is about; that one is in
  // args.
  shell::Reply call(const std::string& name, const nlohmann::json& args, const std::string& label = "main") {
    shell::Call c;
    c.name = name;
    c.args = args;
    c.label = label;
    c.ctx = {&app, &states};
    std::optional<shell::Reply> got;
    if (!dispatcher.handle(std::move(c), [&](shell::Reply r) { got = std::move(r); }))
      return shell::Fail{"Command " + name + " not found"};
    // The reply is read as soon as handle returns, so this helper suits commands that answer
    // before then, not ones that answer later.
    return std::move(*got);
  }
  // "null", or the failure text.
  static std::string answer(const shell::Reply& r) {
    // A list comes out as compact JSON, such as ["p2","p3"].
    return test::is_fail(r) ? test::fail_text(r) : test::value_of(r).dump();
  }
  // The temporary stream closes at the end of the statement, so the one-byte file is on disk when
  // this returns. Its content is no valid database; it serves where just the name matters.
  void plant(const std::string& name) { std::ofstream(dir / name) << "x"; }
};

// Fitting reads the monitors of the display; a private one keeps the test apart from others.
struct PeopleOnADisplay : People {
  std::unique_ptr<test::PrivateX> x;
  void SetUp() override {
    People::SetUp();
    x = std::make_unique<test::PrivateX>(1280, 800);
    // Skipping leaves SetUp and the test body does not run, so a machine without Xvfb reports no
    // failure here.
    if (x->display.empty()) GTEST_SKIP() << "Xvfb did not start";
    ::setenv("DISPLAY", x->display.c_str(), 1);
  }
};

TEST_F(PeopleOnADisplay, OpensAWindowSetUpAsMainOnlyOnce) {
  EXPECT_EQ(answer(call("open_person", {{"who", "p2"}})), "null");
  // The repeat must succeed without touching the window: one entry in opened, and a single round
  // of requests in the list checked below.
  EXPECT_EQ(answer(call("open_person", {{"who", "p2"}})), "null");
  ASSERT_EQ(app.opened.size(), 1u);
  const shell::WindowOptions& w = app.opened[0];
  EXPECT_EQ(w.label, "p2");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Quorins");
  EXPECT_TRUE(w.transparent && w.always_on_top && w.skip_taskbar && w.visible);
  EXPECT_FALSE(w.decorations || w.resizable || w.focus);
  // The order counts as well: the window is placed and sized first, then made click-through, then
  // allowed media.
  EXPECT_EQ(app.requests, (std::vector<std::string>{"position p2", "size p2", "click-through p2", "media p2"}));
  EXPECT_EQ(app.windows, (std::set<std::string>{"main", "p2"}));

  EXPECT_EQ(answer(call("open_person", {{"who", "p3"}})), "null");
  EXPECT_EQ(app.windows, (std::set<std::string>{"main", "p2", "p3"}));
}

// An always-on-top window left taking clicks would cover the desktop: it goes again.
TEST_F(PeopleOnADisplay, AWindowThatCannotBeFittedOrMadeClickThroughIsClosed) {
  // The first entry spells out std::pair so that the type of the list can be deduced; the second
  // takes its type from it.
  for (const auto& [what, text] : {std::pair{"fit", "the window manager said no"}, {"click-through", "no input shape"}}) {
    app.fail = what;
    app.requests.clear();
    EXPECT_EQ(test::fail_text(call("open_person", {{"who", "p2"}})), text) << what;
    EXPECT_EQ(app.windows, (std::set<std::string>{"main"})) << what;
    // The close has to come after the step that failed, and the caller still gets that step's
    // text, not the result of the close.
    EXPECT_EQ(app.requests.back(), "close p2") << what;
  }
  // Nothing is left behind that would stop the next try.
  app.fail.clear();
  // Had a failed try kept its label, open_window would answer "already exists" here.
  EXPECT_EQ(answer(call("open_person", {{"who", "p2"}})), "null");
  EXPECT_TRUE(app.has_window("p2"));
}

TEST_F(People, OnlyP2AndP3AreOpenedOrClosed) {
  plant("memory.db");
  plant("memory-main.db");
  plant("memory-P2.db");
  // Near misses by case, space and newline show that the name is compared exactly, with no
  // trimming or folding.
  for (const char* who : {"main", "P2", "p1", "p4", "", " p2", "p2 ", "p3\n"}) {
    for (const char* command : {"open_person", "close_person"})
      EXPECT_EQ(test::fail_text(call(command, {{"who", who}})), "not a person here") << command << " " << who;
  }
  EXPECT_EQ(app.windows, (std::set<std::string>{"main"}));
  // Refusal comes before any window request, even for "main", whose window does exist.
  EXPECT_TRUE(app.requests.empty());
  for (const char* name : {"memory.db", "memory-main.db", "memory-P2.db"}) EXPECT_TRUE(fs::exists(dir / name)) << name;
  // A missing argument fails too, but with a text of its own.
  EXPECT_NE(test::fail_text(call("open_person", nlohmann::json::object())), "not a person here");
}

// Returns -1 when the query cannot be prepared or stepped, so an error is not mistaken for an
// empty table, which gives 0.
int count_memories(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM memories", -1, &st, nullptr) != SQLITE_OK) return -1;
  const int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
  sqlite3_finalize(st);
  return n;
}

// A later person under the same label starts with an empty store, even when journal files of
// the old one were lying about; the others keep theirs.
TEST_F(People, ClosingAPersonErasesTheirDatabaseAndItsJournals) {
  // Put straight into the fake's set, so there is a window to close without open_person, which
  // would need a display.
  app.windows.insert("p2");
  for (const char* label : {"main", "p2", "p3"}) {
    std::string err;
    sqlite3* db = memory::label_db(*mem, label, err);
    ASSERT_NE(db, nullptr) << err;
    ASSERT_EQ(sqlite3_exec(db, "INSERT INTO memories(kind, text, at) VALUES('fact', 'likes tea', 1)", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
  }
  // Planted after the inserts, so that opening and filling the stores does not meet these bogus
  // journals.
  for (const char* name : {"memory-p2.db-journal", "memory-p2.db-wal", "memory-p2.db-shm"}) plant(name);

  // The call comes from the very window being closed, and must still get its answer.
  EXPECT_EQ(answer(call("close_person", {{"who", "p2"}}, "p2")), "null");
  EXPECT_FALSE(app.has_window("p2"));
  for (const char* name : {"memory-p2.db", "memory-p2.db-journal", "memory-p2.db-wal", "memory-p2.db-shm"})
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::exists(dir / "memory.db"));
  EXPECT_TRUE(fs::exists(dir / "memory-p3.db"));

  {
    // dbs is read under its mutex, and the block releases it before label_db is called again
    // below.
    std::lock_guard lk(mem->mu);
    // Deleting the files is not enough: on Linux an open handle goes on reading an unlinked file,
    // so a kept entry would bring the old rows back.
    EXPECT_EQ(mem->dbs.count("p2"), 0u);
  }
  std::string err;
  // Asking for p2 creates its store anew. The count of 0 also shows that the table exists, as a
  // missing one would give -1.
  for (const auto& [label, n] : {std::pair{"main", 1}, {"p3", 1}, {"p2", 0}}) {
    sqlite3* db = memory::label_db(*mem, label, err);
    ASSERT_NE(db, nullptr) << err;
    EXPECT_EQ(count_memories(db), n) << label;
  }
}

// Their pop-out chats go with them; nobody else's do.
TEST_F(People, ClosingAPersonClosesTheirPopOuts) {
  // "chat-p22-1" starts with "chat-p2" but belongs to another label, so the match has to include
  // the dash after the person.
  for (const char* label : {"p2", "p3", "chat-p2-1", "chat-p2-12345678", "chat-main-1", "chat-p3-1", "chat-p22-1"})
    app.windows.insert(label);
  EXPECT_EQ(answer(call("close_person", {{"who", "p2"}})), "null");
  EXPECT_EQ(app.windows, (std::set<std::string>{"main", "p3", "chat-main-1", "chat-p3-1", "chat-p22-1"}));
}

// Who left a database behind, whatever the people list says; someone removed leaves nothing.
TEST_F(People, PeopleFilesNamesThoseWithADatabaseOrAJournal) {
  EXPECT_EQ(answer(call("people_files", nlohmann::json::object())), "[]");
  // None of these counts: the main store, a wrong case, a label outside p2 and p3, and a longer
  // extension.
  for (const char* name : {"memory.db", "memory-main.db", "memory-P2.db", "memory-p4.db", "memory-p2.dbx"}) plant(name);
  EXPECT_EQ(answer(call("people_files", nlohmann::json::object())), "[]");
  plant("memory-p3.db-journal");
  EXPECT_EQ(answer(call("people_files", nlohmann::json::object())), R"(["p3"])");
  // Planted after p3's file yet listed first, so the answer does not follow the order of creation.
  plant("memory-p2.db");
  EXPECT_EQ(answer(call("people_files", nlohmann::json::object())), R"(["p2","p3"])");
  // p2 has no window in this test; its files must go regardless.
  EXPECT_EQ(answer(call("close_person", {{"who", "p2"}})), "null");
  EXPECT_EQ(answer(call("people_files", nlohmann::json::object())), R"(["p3"])");
}

TEST_F(People, ClosingAnAbsentPersonAnswersNull) {
  EXPECT_EQ(answer(call("close_person", {{"who", "p3"}})), "null");
  // With no window to close, close_window is not even called, since the fake would have logged it.
  EXPECT_TRUE(app.requests.empty());
  EXPECT_EQ(app.windows, (std::set<std::string>{"main"}));
}

}  // namespace
}  // namespace q
