/*
 * Drives the small helper commands behind the jobs (installed apps, newest file names, home
 * folder, folder chooser and the person's confirmation) and compares their replies with exact
 * values. The first three tests call commands through the fixture's `inv` and need nothing but the
 * throw-away home. The dialog tests go through `call_with`, with a GTK app in place of the
 * fixture's fake one, while a `DialogDriver` sends the keys. A driver is created before the
 * command it answers, since `call_with` returns only once the reply is there. Without a test
 * session the dialog tests skip themselves.
 */
#include "jobs/job_env.h"
#include "platform/presence.h"
#include "platform/secrets.h"
#include "safe/gate.h"
#include "support/gtk_app.h"

using namespace q;
using namespace q::test;
using nlohmann::json;

namespace {

// A command called through the dispatcher with an app whose event loop is a real GTK loop.
shell::Reply call_with(shell::AppApi& app, Invoker& inv, const std::string& name, const json& args = json::object()) {
  // The reply is read straight after `handle()`, so the callback has to have run by then. A
  // command that answered later would leave `got` empty and write into a local that is gone.
  shell::Call c;
  c.name = name;
  c.args = args;
  c.label = "main";
  c.ctx = {&app, &inv.states};
  std::optional<shell::Reply> got;
  inv.dispatcher.handle(std::move(c), [&](shell::Reply r) { got = std::move(r); });
  return *got;
}

// Times count from one year ago, so larger seconds mean newer and the values used here all stay in
// the past. The clock is read again on each call, so equal seconds still differ by the moment
// between two calls.
void set_time(const fs::path& p, int64_t seconds) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365) + std::chrono::seconds(seconds));
}

}  // namespace

TEST_F(JobEnv, AppsFoundOnThisComputer) {
  struct Case {
    const char* what;
    bool claude, codex, codex_broken;
    json want;
  };
  // ChatGPT comes first whenever both are there. The third case has both programs installed, so
  // only the failing `--version` can drop Codex from the answer.
  const std::vector<Case> cases = {
      {"both", true, true, false, json::array({{{"id", "chatgpt"}, {"name", "ChatGPT"}}, {{"id", "claude"}, {"name", "Claude"}}})},
      {"only Codex", false, true, false, json::array({{{"id", "chatgpt"}, {"name", "ChatGPT"}}})},
      {"Codex that fails --version", true, true, true, json::array({{{"id", "claude"}, {"name", "Claude"}}})},
      {"none", false, false, false, json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp and the previous case leave programs behind, so both are taken away before the case
    // adds its own; removing a missing file is no error. The `reset` drops the "broken" marker,
    // which is only ever set for Codex.
    fs::remove(bin / "claude");
    fs::remove(bin / "codex");
    reset("codex");
    if (c.claude) install("claude");
    if (c.codex) install("codex");
    if (c.codex_broken) spit(rec("codex") / "broken", "");
    EXPECT_EQ(value_of(inv.call("job_apps", json::object())), c.want);
  }
  // A program that is not executable, or only in a relative PATH entry, does not count.
  spit(bin / "claude", "#!/bin/sh\nexit 0\n");
  fs::create_directories(home / "relative" / "bin");
  // From here the PATH entry `relative/bin` points at a real folder with a runnable codex in it.
  // Without the change of folder the entry would lead nowhere and the empty answer would prove
  // nothing.
  ASSERT_EQ(::chdir(home.c_str()), 0);
  install("codex");
  // `install` writes to the absolute `bin`, so the program is moved, not copied; otherwise it
  // would still be found there.
  fs::rename(bin / "codex", home / "relative" / "bin" / "codex");
  EXPECT_EQ(value_of(inv.call("job_apps", json::object())), json::array());
}

TEST_F(JobEnv, ClayFolderNamesNewestFilesFirst) {
  const fs::path f = home / "board";
  fs::create_directories(f / "sub");
  for (int i = 1; i <= 12; ++i) {
    spit(f / ("file" + std::to_string(i) + ".txt"), "x");
    set_time(f / ("file" + std::to_string(i) + ".txt"), i * 10);
  }
  // At 115 the pair falls between file12 (120) and file11 (110). `same-b` is stamped second and is
  // listed first.
  spit(f / "same-a", "x");
  spit(f / "same-b", "x");
  set_time(f / "same-a", 115);
  set_time(f / "same-b", 115);
  spit(f / ".hidden", "x");
  set_time(f / ".hidden", 1000);
  // The hidden file and the subfolder are the newest entries at 1000, so either would head the
  // list if it counted. Of the 14 plain files the answer keeps eight, ending with file7.
  set_time(f / "sub", 1000);
  EXPECT_EQ(value_of(inv.call("clay_folder_names", {{"path", f.string()}})),
            json::array({"file12.txt", "same-b", "same-a", "file11.txt", "file10.txt", "file9.txt", "file8.txt",
                         "file7.txt"}));
  // A folder that doesn't exist gives an empty list, not a failure.
  EXPECT_EQ(value_of(inv.call("clay_folder_names", {{"path", (home / "none").string()}})), json::array());
}

TEST_F(JobEnv, HomeFolderIsDocumentsWhenThere) {
  fs::create_directories(home / "Documents");
  EXPECT_EQ(value_of(inv.call("job_home_folder", json::object())), (home / "Documents").string());
  // `fs::remove` deletes a folder only while it is empty, which this one is.
  fs::remove(home / "Documents");
  EXPECT_EQ(value_of(inv.call("job_home_folder", json::object())), home.string());
}

// The real folder chooser, answered on the test display as a person would.
TEST_F(JobEnv, PickFolderChosenOrCancelled) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test session (tools/test.sh)";
  DialogLock lock;
  GtkLoopApp app;
  ASSERT_TRUE(app.ok());
  // Spaces and letters outside ASCII check that the path comes back byte for byte.
  const fs::path chosen = home / "Fötö Ordner ñ";
  fs::create_directories(chosen);
  {
    // Pasted rather than typed: the chooser's completion pops up while one types.
    app.run_on_main([text = chosen.string() + "/"] {
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), -1);
    });
    // Ctrl+L opens the chooser's path entry and Ctrl+A selects what is already in it, so the paste
    // replaces that text instead of adding to it.
    DialogDriver person("Pick a folder", {"key ctrl+l", "key ctrl+a", "key ctrl+v", "key Return", "key Return"});
    auto r = call_with(app, inv, "job_pick_folder");
    ASSERT_FALSE(is_fail(r)) << fail_text(r);
    EXPECT_EQ(value_of(r), chosen.string());
  }
  {
    // Cancelling is a normal reply of null, not a failure.
    DialogDriver person("Pick a folder", {"key Escape"});
    EXPECT_TRUE(value_of(call_with(app, inv, "job_pick_folder")).is_null());
  }
}

// The confirmation before jobs: made on first use with one confirmation, opened later, and
// "Not now." when the person declines. Real keyring, a PAM service of the test, the real dialog.
TEST_F(JobEnv, CheckConfirmsThePerson) {
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "needs the test session (tools/test.sh)";
  if (::access("/etc/pam.d", W_OK) != 0) GTEST_SKIP() << "needs a writable /etc/pam.d for a test PAM service";
  DialogLock lock;
  GtkLoopApp app;
  ASSERT_TRUE(app.ok());
  const std::string credential = safe::gate_credential_name("jobs");
  // Reads the keyring anew on each call, so the checks below see what is stored at that moment.
  const auto stored = [&] { return platform::secret_lookup(safe::kGateService, credential).secret; };
  const std::vector<std::string> confirm = {"type --delay 5 pw", "key Return"};
  // A secret left by an earlier run that broke off would turn the first use below into a later
  // one.
  platform::secret_clear(safe::kGateService, credential);

  {
    // Nothing to ask with: false, and no dialog.
    const std::string display = std::getenv("DISPLAY");
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // `DISPLAY` was copied into a string because the pointer from `getenv` may not outlive
    // `unsetenv`. It is put back before the checks, as the blocks below need it.
    auto r = call_with(app, inv, "job_check");
    ::setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(value_of(r), json(false));
    EXPECT_EQ(app.main_calls, 0);
  }
  TestPamService pam(true);
  ASSERT_TRUE(pam.ok());
  {
    DialogDriver person(platform::kPresenceTitle, {"key Escape"});
    EXPECT_EQ(fail_text(call_with(app, inv, "job_check")), "Not now.");
    // Declining the first use must not leave a secret behind.
    EXPECT_FALSE(stored());
  }
  {
    // The counter runs on through the whole test, so each block compares against its own starting
    // value.
    const int before = app.main_calls;
    DialogDriver person(platform::kPresenceTitle, confirm);
    EXPECT_EQ(value_of(call_with(app, inv, "job_check")), json(true));
    EXPECT_EQ(app.main_calls - before, 1) << "the person confirms once";
  }
  const auto made = stored();
  ASSERT_TRUE(made);
  {
    DialogDriver person(platform::kPresenceTitle, confirm);
    EXPECT_EQ(value_of(call_with(app, inv, "job_check")), json(true));
  }
  {
    const int before = app.main_calls;
    DialogDriver person(platform::kPresenceTitle, {"key Escape"});
    EXPECT_EQ(fail_text(call_with(app, inv, "job_check")), "Not now.");
    EXPECT_EQ(app.main_calls - before, 1) << "a declined opening makes nothing new";
  }
  // Neither the confirmed opening nor the declined one may replace the secret made on first use.
  EXPECT_EQ(stored(), made);
  platform::secret_clear(safe::kGateService, credential);
}
