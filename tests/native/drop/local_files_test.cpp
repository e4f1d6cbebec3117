/*
 * Sends file read, stat, launch and show requests through the command dispatcher and checks both
 * the replies and their effects on real files. Launching has effects outside the process, so a
 * stub xdg-open records its arguments in a file, and a small D-Bus service records what it was
 * asked to show. The fixture prepares the commands, the environment and an empty grant list before
 * each test. Environment variables and grants are shared by the whole process, so a test changes
 * them before the call they should affect. The picture walk is called directly, without the
 * dispatcher.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "agent/grants.h"
#include "common/files.h"
#include "drop/drop.h"
#include "drop/drop_env.h"
#include "drop/local_files.h"
#include "support/fake_app.h"

namespace fs = std::filesystem;
using namespace q;
using q::test::bytes_of;
using q::test::fail_text;
using q::test::is_fail;
using q::test::slurp;
using q::test::spit;
using q::test::value_of;

namespace {

// A last line without a newline still counts as a line, and empty content gives an empty list.
std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::istringstream in(slurp(p));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Waits for another process to write `n` lines; a guard ends the wait if it never does.
std::vector<std::string> wait_for_lines(const fs::path& p, size_t n) {
  // 3000 rounds of 10 ms make about 30 seconds. After that the lines found so far are returned, so
  // callers must check the count themselves.
  for (int i = 0; i < 3000; ++i) {
    auto l = lines_of(p);
    if (l.size() >= n) return l;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return lines_of(p);
}

class LocalFiles : public q::test::TempHome {
 protected:
  q::test::Invoker inv;
  fs::path bin, record;

  void SetUp() override {
    // The base class goes first, because everything below builds on home.
    TempHome::SetUp();
    drop::register_drop_commands(inv.dispatcher);
    drop::manage_drop_states(inv.states);
    // Grants outlive a single test, and a leftover one could make a refused path readable.
    for (const auto& p : agent::granted_read_paths()) agent::revoke_read_path(p);
    // A stand-in for xdg-open that writes down what it was asked to open.
    bin = home / "bin";
    record = home / "opened.txt";
    fs::create_directories(bin);
    // Appends each argument on its own line, so a path with spaces stays one entry.
    spit(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$QUORINS_TEST_RECORD\"\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // The stub's folder comes first so that it wins over an installed xdg-open. The system folders
    // stay for the programs the tests still need.
    setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    setenv("QUORINS_TEST_RECORD", record.c_str(), 1);
    // Nothing listens at this address, so a request to show a file finds no file manager and falls
    // back to opening its folder through the stub.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorins-test-bus", 1);
    fs::create_directories(pictures());
    fs::create_directories(drops());
  }
  void TearDown() override {
    for (const auto& p : agent::granted_read_paths()) agent::revoke_read_path(p);
    TempHome::TearDown();
  }
  shell::Reply read(const std::string& path, uint64_t at, uint64_t len) {
    return inv.call("file_read", {{"path", path}, {"at", at}, {"len", len}});
  }
  shell::Reply stat(const std::string& path) { return inv.call("file_stat", {{"path", path}}); }
};

TEST_F(LocalFiles, GrantedPathReadsInOneMebibyteSteps) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string data(2 * 1048576 + 12345, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  const fs::path file = home / "big.bin";
  spit(file, data);
  // The file already exists here; only the grant is missing.
  EXPECT_EQ(fail_text(read(file, 0, 10)), "I can't find that file.");
  agent::grant_read_path(file.string());

  auto s = stat(file);
  ASSERT_FALSE(is_fail(s)) << fail_text(s);
  EXPECT_EQ(value_of(s), (nlohmann::json{{"name", "big.bin"}, {"size", data.size()}}));

  std::string got;
  for (;;) {
    // Asks for far more than one step may return, and uses the bytes collected so far as the next
    // offset. With full steps the 2109497 bytes arrive as 1048576, 1048576 and 12345, and then an
    // empty piece ends the loop.
    auto r = read(file, got.size(), 5000000);
    ASSERT_FALSE(is_fail(r)) << fail_text(r);
    const std::string& piece = bytes_of(r);
    EXPECT_LE(piece.size(), 1048576u);
    if (piece.empty()) break;
    got += piece;
  }
  EXPECT_EQ(got, data);
  // An offset past the end is not an error: it reads as empty, the same as the end of the file.
  EXPECT_EQ(bytes_of(read(file, data.size() + 100, 10)), "");
  EXPECT_EQ(bytes_of(read(file, 3, 4)), data.substr(3, 4));
  // This offset doesn't fit the system's signed file offset, so the call must fail with the
  // system's error instead of wrapping round.
  EXPECT_NE(fail_text(read(file, UINT64_MAX, 4)).find("(os error 22)"), std::string::npos);

  agent::revoke_read_path(file.string());
  EXPECT_EQ(fail_text(read(file, 0, 10)), "I can't find that file.");
}

TEST_F(LocalFiles, UngrantedAndMissingLookTheSame) {
  const fs::path there = home / "secret.txt";
  spit(there, "x");
  const std::string missing = (home / "missing.txt").string();
  // The same words for a file that exists and one that doesn't, so the reply doesn't give away
  // which paths are there.
  EXPECT_EQ(fail_text(stat(there)), "I can't find that file.");
  EXPECT_EQ(fail_text(stat(missing)), "I can't find that file.");
  EXPECT_EQ(fail_text(read(there, 0, 1)), "I can't find that file.");
  EXPECT_EQ(fail_text(read(missing, 0, 1)), "I can't find that file.");
  agent::grant_read_path(missing);
  EXPECT_EQ(fail_text(stat(missing)), "I can't find that file.");

  // Granted, but not a plain file; a named pipe must not hold the reader either.
  const fs::path fifo = home / "pipe";
  // Opening a pipe for reading normally waits for a writer, and none ever comes here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& p : {home, fifo}) {
    agent::grant_read_path(p.string());
    EXPECT_EQ(fail_text(stat(p)), "That isn't a file.") << p;
    EXPECT_EQ(fail_text(read(p, 0, 1)), "That isn't a file.") << p;
  }
  // From this folder the relative name would lead to a real file, and it is granted below. It must
  // still be refused, so the refusal comes from the path being relative.
  fs::current_path(home);
  agent::grant_read_path("secret.txt");
  EXPECT_EQ(fail_text(stat("secret.txt")), "That isn't a file.");
}

TEST_F(LocalFiles, CodexPicturesAreJudgedByWhereTheyReallyAre) {
  const fs::path codex = home / "codex";
  const fs::path images = codex / "generated_images";
  fs::create_directories(images / "run1");
  fs::create_directories(home / "outside");
  spit(images / "run1" / "PHOTO.PNG", "png bytes");
  spit(images / "run1" / "photo.gif", "gif bytes");
  spit(images / "run1" / "notes.txt", "text");
  spit(home / "outside" / "x.png", "outside");
  fs::create_symlink(home / "outside" / "x.png", images / "run1" / "link.png");
  fs::create_symlink(images / "run1" / "notes.txt", images / "run1" / "notes.png");

  setenv("CODEX_HOME", codex.c_str(), 1);
  struct Case {
    fs::path path;
    bool readable;
  };
  // No path here is granted, so only the pictures folder rule can make one readable. Location and
  // extension are taken from the resolved path: "run1/../run1" stays inside and passes, while
  // notes.png leads to notes.txt and fails. PHOTO.PNG shows that letter case doesn't matter.
  const Case cases[] = {
      {images / "run1" / "PHOTO.PNG", true},
      {images / "run1" / "photo.gif", false},
      {images / "run1" / ".." / "run1" / "PHOTO.PNG", true},
      {images / ".." / ".." / "outside" / "x.png", false},
      {images / "run1" / "link.png", false},   // a link out of the folder
      {images / "run1" / "notes.png", false},  // a picture name on something that is not one
      {images / "run1" / "missing.png", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(drop::may_read_file(c.path.string()), c.readable) << c.path;
    auto r = read(c.path, 0, 100);
    // An empty string stands for success on both sides, so one comparison checks the outcome and
    // the refusal text.
    EXPECT_EQ(is_fail(r) ? fail_text(r) : "", c.readable ? "" : "I can't find that file.") << c.path;
  }
  EXPECT_EQ(bytes_of(read(images / "run1" / "PHOTO.PNG", 0, 100)), "png bytes");

  // Without CODEX_HOME the folder is ~/.codex/generated_images.
  unsetenv("CODEX_HOME");
  // The same picture was readable a moment ago, so the variable has to be looked up again at each
  // check.
  EXPECT_FALSE(drop::may_read_file((images / "run1" / "PHOTO.PNG").string()));
  fs::create_directories(home / ".codex" / "generated_images" / "a");
  spit(home / ".codex" / "generated_images" / "a" / "p.webp", "w");
  EXPECT_TRUE(drop::may_read_file((home / ".codex" / "generated_images" / "a" / "p.webp").string()));
}

TEST_F(LocalFiles, LaunchOpensDocumentsAndShowsWhatWouldRun) {
  struct Case {
    fs::path file;
    bool exec_bit;
    bool opens;  // else shown: the folder is opened, as no file manager is on this bus
  };
  // Only the document and the picture open. An unknown or missing extension is shown instead, a
  // trailing dot doesn't hide "bat", and script.txt is held back by its execute bit alone.
  const Case cases[] = {
      {drops() / "report.pdf", false, true},
      {pictures() / "Photo.JPG", false, true},
      {drops() / "setup.EXE", false, false},
      {drops() / "notes.js", false, false},
      {drops() / "run.bat.", false, false},
      {drops() / "README", false, false},
      {drops() / "install.sh", false, false},
      {drops() / "tool.AppImage", false, false},
      {drops() / "app.desktop", false, false},
      {drops() / "p2" / "script.txt", true, false},
  };
  for (const auto& c : cases) {
    fs::create_directories(c.file.parent_path());
    // Each file gets the same script text, even report.pdf, so the outcome depends on name and
    // mode, not on content.
    spit(c.file, "#!/bin/sh\necho hi\n");
    if (c.exec_bit) fs::permissions(c.file, fs::perms::owner_exec, fs::perm_options::add);
    // A line left from the previous case would end the wait below too early.
    fs::remove(record);
    auto r = inv.call("drop_launch", {{"path", c.file.string()}});
    ASSERT_FALSE(is_fail(r)) << c.file << ": " << fail_text(r);
    auto opened = wait_for_lines(record, 1);
    ASSERT_EQ(opened.size(), 1u) << c.file;
    EXPECT_EQ(fs::path(opened[0]), c.opens ? c.file : c.file.parent_path()) << c.file;
  }
}

TEST_F(LocalFiles, OnlyFilesInTheBotFoldersAreOpenedOrShown) {
  spit(home / "elsewhere.pdf", "x");
  fs::create_symlink(home / "elsewhere.pdf", drops() / "inside.pdf");
  spit(drops() / "ok.pdf", "x");
  // The path is resolved before it is judged, so a link inside the drop folder that leads out is
  // refused like a path outside. The relative path names an existing file and is refused all the
  // same.
  const std::string not_ours[] = {
      (home / "elsewhere.pdf").string(),
      (drops() / "inside.pdf").string(),  // a link that leads out
      (drops() / ".." / ".." / "elsewhere.pdf").string(),
      drops().string(),  // a folder is not launched
      "Documents/Quorins Drop/ok.pdf",
      (drops() / "missing.pdf").string(),
  };
  for (const auto& p : not_ours) EXPECT_EQ(fail_text(inv.call("drop_launch", {{"path", p}})), "not ours") << p;
  EXPECT_EQ(fail_text(inv.call("drop_show", {{"path", (home / "elsewhere.pdf").string()}})), "not ours");
  EXPECT_FALSE(fs::exists(record));

  // Nothing to start it with: the system's text.
  setenv("PATH", (home / "empty").c_str(), 1);
  auto r = inv.call("drop_launch", {{"path", (drops() / "ok.pdf").string()}});
  EXPECT_NE(fail_text(r).find("(os error 2)"), std::string::npos) << fail_text(r);
}

// A file manager on a private session bus that writes down what it was asked to show.
class FakeFileManager {
 public:
  // Starts a private bus daemon, then the serving thread, and returns only when that thread has
  // reported success or failure. Without the wait, a test could call the file manager before its
  // name is on the bus.
  bool start() {
    FILE* p = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (!p) return false;
    char line[512];
    if (fgets(line, sizeof line, p)) address_ = line;
    // The daemon prints the address first and the process id second, so the two reads must keep
    // this order.
    if (fgets(line, sizeof line, p)) daemon_pid_ = std::atoi(line);
    pclose(p);
    while (!address_.empty() && address_.back() == '\n') address_.pop_back();
    if (address_.empty() || daemon_pid_ <= 0) return false;
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return state_ != 0; });
    return state_ == 1;
  }
  ~FakeFileManager() {
    if (thread_.joinable()) {
      // The loop runs on the serving thread, so the request to quit is handed to that thread's
      // context.
      g_main_context_invoke(ctx_, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      }, loop_);
      // The thread must be finished before the members it uses are destroyed, and it lets go of
      // its connection before the daemon is stopped.
      thread_.join();
    }
    // The daemon forked away from the shell that started it, so closing the pipe doesn't end it
    // and it has to be signalled by its id.
    if (daemon_pid_ > 0) ::kill(daemon_pid_, SIGTERM);
  }
  const std::string& address() const { return address_; }
  // Returns a copy taken under the lock. After 30 seconds without a call the copy is empty, so the
  // caller checks its size.
  std::vector<std::string> wait_for_uris() {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(30), [&] { return !uris_.empty(); });
    return uris_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    // GDBus calls a plain function, so the object comes back through the user data given at
    // registration.
    auto* self = static_cast<FakeFileManager*>(self_ptr);
    if (std::string(method) == "ShowItems") {
      gchar** uris = nullptr;
      const gchar* startup = nullptr;
      // "^as" allocates a new array that must be freed below, while "&s" only borrows from params
      // and must not be freed.
      g_variant_get(params, "(^as&s)", &uris, &startup);
      std::lock_guard lk(self->mu_);
      for (gchar** u = uris; u && *u; ++u) self->uris_.push_back(*u);
      g_strfreev(uris);
      self->cv_.notify_all();
    }
    // Each call gets an empty reply, so a caller waiting for one can go on.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void serve() {
    ctx_ = g_main_context_new();
    // GDBus delivers method calls to the context that was the thread's default at registration, so
    // this has to come before the object is registered, and the loop has to run the same context.
    g_main_context_push_thread_default(ctx_);
    loop_ = g_main_loop_new(ctx_, FALSE);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
        nullptr);
    // Connects by explicit address, because the environment still names the dead bus at this
    // point. The message bus flag makes GDBus send the greeting a bus daemon requires before other
    // calls.
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    bool ok = conn && g_dbus_connection_register_object(conn, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                        &vtable, this, nullptr, nullptr) > 0;
    // The name is requested only after the object is registered, so a caller that sees the name
    // also finds the object behind it.
    if (ok) {
      GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      ok = r != nullptr;
      if (r) g_variant_unref(r);
    }
    {
      // Setting the state under the lock keeps start() from missing the wake-up between its check
      // and its sleep.
      std::lock_guard lk(mu_);
      state_ = ok ? 1 : 2;
    }
    cv_.notify_all();
    // Blocks here until the destructor quits the loop; the cleanup below then runs on the thread
    // that pushed the context, as popping it requires.
    if (ok) g_main_loop_run(loop_);
    if (conn) g_object_unref(conn);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
  }

  std::string address_;
  // Stays 0 until the daemon has reported its id. The destructor signals only a positive value,
  // since kill with 0 would reach the test's own process group.
  pid_t daemon_pid_ = 0;
  std::thread thread_;
  // The serving thread sets this and loop_ before it reports its state under mu_, so both can be
  // read from the test's thread once start() has returned.
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  // Guards state_ and uris_, the members both threads touch while the service runs; cv_ signals
  // changes to either.
  std::mutex mu_;
  std::condition_variable cv_;
  int state_ = 0;  // 1 serving, 2 failed
  std::vector<std::string> uris_;
};

TEST_F(LocalFiles, ShowAsksTheFileManagerOnTheSessionBus) {
  FakeFileManager fm;
  ASSERT_TRUE(fm.start());
  // Replaces the fixture's dead address, which is only possible after start() because the daemon
  // picks the address.
  setenv("DBUS_SESSION_BUS_ADDRESS", fm.address().c_str(), 1);
  // The .sh ending makes launch show the file instead of opening it. The space and the "#" must be
  // escaped in a URI; a bare "#" would cut the path short.
  const fs::path file = drops() / "Ana" / "my file #1.sh";
  fs::create_directories(file.parent_path());
  spit(file, "echo hi");
  auto r = inv.call("drop_launch", {{"path", file.string()}});
  ASSERT_FALSE(is_fail(r)) << fail_text(r);
  auto uris = fm.wait_for_uris();
  ASSERT_EQ(uris.size(), 1u);
  // Gives null for a malformed URI, and otherwise a string that must be freed here.
  gchar* back = g_filename_from_uri(uris[0].c_str(), nullptr, nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(fs::path(back), file);
  g_free(back);
  EXPECT_FALSE(fs::exists(record));  // the file manager took it; nothing was opened
}

TEST_F(LocalFiles, WalkFindsNewPicturesOneFolderDown) {
  const fs::path root = home / "walk";
  fs::create_directories(root / "s1" / "deep");
  fs::create_directories(root / "s2");
  fs::create_directories(home / "linked");
  spit(root / "top.png", "");
  spit(root / "s1" / "a.png", "");
  spit(root / "s1" / "b.txt", "");
  spit(root / "s1" / "deep" / "c.png", "");
  spit(root / "s2" / "D.JPG", "");
  spit(root / "s2" / "e.webp", "");
  spit(home / "linked" / "f.jpeg", "");
  fs::create_symlink(home / "linked", root / "s3");
  // A folder with a picture's name must not be reported as a picture.
  fs::create_directories(root / "s2" / "folder.png");

  std::set<fs::path> all;
  auto walk = drop::walk_pictures(root, 0);
  while (auto p = walk.next()) {
    EXPECT_GT(p->write_time, 0u);
    all.insert(p->path);
  }
  // Exactly one level down counts: top.png is too high and deep/c.png too low. The linked folder
  // is followed, and its file is reported under the link's path. A set is compared because the
  // walk's order is not part of the check.
  EXPECT_EQ(all, (std::set<fs::path>{root / "s1" / "a.png", root / "s2" / "D.JPG", root / "s2" / "e.webp",
                                     root / "s3" / "f.jpeg"}));

  // Only what was written at or after the threshold.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
  for (const auto& p : all)
    if (p.filename() != "e.webp") fs::last_write_time(p, old_time);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // The threshold lies 24 hours back and the other files were set 48 hours back, so only e.webp is
  // new enough.
  const uint64_t day_ago = filetime_from_unix(std::chrono::duration_cast<std::chrono::seconds>(now).count() - 86400, 0);
  std::vector<fs::path> recent;
  auto w2 = drop::walk_pictures(root, day_ago);
  while (auto p = w2.next()) recent.push_back(p->path);
  EXPECT_EQ(recent, std::vector<fs::path>{root / "s2" / "e.webp"});
  auto w3 = drop::walk_pictures(root, UINT64_MAX);
  EXPECT_FALSE(w3.next());
  // A missing root gives an empty walk, not an error.
  auto w4 = drop::walk_pictures(home / "no such folder", 0);
  EXPECT_FALSE(w4.next());
}

}  // namespace
