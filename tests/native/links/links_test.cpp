/*
 * Checks how quorins: links are parsed, held for a page and registered with the desktop. The
 * parser tests compare tables of links with the exact value or refusal expected. The pending-slot
 * test stores a start link through one function and takes it back through commands on a
 * dispatcher, so the commands must be registered before the first call. The last two tests point
 * the home and XDG variables at a throwaway directory, then read the written desktop entry back
 * through GLib, as plain text and through xdg-mime.
 */
#include "links/links.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/url_scheme.h"
#include "support/fake_app.h"

namespace fs = std::filesystem;
using q::links::parse_invite_link;
using q::links::parse_meet_code;

namespace {

// The two lengths are the ends of the accepted range: the table below takes 16 and 40 characters
// and refuses 15 and 41. This one also mixes upper and lower case, digits, "-" and "_", so it
// covers the allowed kinds of character.
const std::string code16 = "Ab3-_xY9Ab3-_xY9";
const std::string code40(40, 'k');

struct LinkCase {
  std::string link;
  std::optional<std::string> want;
};

TEST(Links, MeetCodes) {
  // Each refused row breaks one rule where possible. The code with "." has the right length of 16,
  // so the character alone refuses it. The one ending in \xc3\xa9 is 15 plain characters and two
  // bytes, 17 in all, so it is not refused for being short. A 15-character code stays refused when
  // a second "c" follows it.
  const LinkCase cases[] = {
      {"quorins://meet?c=" + code16, code16},
      {"quorins://meet/?c=" + code16 + "&x=1", code16},
      {"quorins://meet///?c=" + code40, code40},
      {"quorins://meet?c=" + code40 + "k", std::nullopt},             // 41 characters
      {"quorins://meet?c=" + code16.substr(1), std::nullopt},         // 15 characters
      {"quorins://meet?c=" + code16.substr(1) + "&c=x", std::nullopt},
      {"quorins://meet?c=Ab3-_xY9Ab3.xY9k", std::nullopt},             // "." is not allowed
      {"quorins://meet?c=Ab3-_xY9Ab3-_xY\xc3\xa9", std::nullopt},
      {"quorins://meeting?c=" + code16, std::nullopt},
      {"QUORINS://meet?c=" + code16, std::nullopt},
      {"quorins://Meet?c=" + code16, std::nullopt},
      {"quorins://meet?d=" + code16, std::nullopt},
      {"quorins://meet", std::nullopt},
      {"quorins:", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_meet_code(c.link), c.want) << c.link;
}

TEST(Links, InviteLinks) {
  const std::string t480(480, '~');
  // An accepted invite comes back as the whole link, while a meet code comes back without its
  // link. The part after the slash may hold 6 to 480 characters, and a further slash or a query
  // refuses it.
  const LinkCase cases[] = {
      {"quorins://friend/AB12CD", "quorins://friend/AB12CD"},
      {"quorins://add/ab-_.~9", "quorins://add/ab-_.~9"},
      {"quorins://ok/ABCDEF~hint.with_dots-1", "quorins://ok/ABCDEF~hint.with_dots-1"},
      {"quorins://family/xxxxxx", "quorins://family/xxxxxx"},
      {"quorins://in/" + t480, "quorins://in/" + t480},
      {"quorins://in/" + t480 + "~", std::nullopt},  // 481 characters
      {"quorins://friend/AB12C", std::nullopt},      // 5 characters
      {"quorins://Friend/AB12CD", std::nullopt},
      {"quorins://friend/AB/12CD", std::nullopt},
      {"quorins://friend/AB12CD?x=1", std::nullopt},
      {"quorins://meet/?c=" + code16, std::nullopt},
      {"quorins://friendAB12CD", std::nullopt},
      {"quorins:friend/AB12CD", std::nullopt},
      {"QUORINS://friend/AB12CD", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_invite_link(c.link), c.want) << c.link;
}

// The start-up link goes to the first page that asks, once.
TEST(Links, PendingSlotsAreTakenOnce) {
  q::test::Invoker inv;
  q::links::register_link_commands(inv.dispatcher);

  // keep_start_link takes no dispatcher, so what it stores lives outside inv. Each of the three
  // blocks ends with both slots empty, which lets the next one start clean.
  q::links::keep_start_link("quorins://meet?c=" + code16);
  EXPECT_EQ(q::test::value_of(inv.call("meet_pending", nlohmann::json::object())), code16);
  EXPECT_TRUE(q::test::value_of(inv.call("meet_pending", nlohmann::json::object())).is_null());
  EXPECT_TRUE(q::test::value_of(inv.call("link_pending", nlohmann::json::object())).is_null());

  q::links::keep_start_link("quorins://friend/AB12CD");
  EXPECT_TRUE(q::test::value_of(inv.call("meet_pending", nlohmann::json::object())).is_null());
  // The invite is taken by a call with the extra "p2" argument, and the call without it then gets
  // null: one take empties the slot for later callers too.
  EXPECT_EQ(q::test::value_of(inv.call("link_pending", nlohmann::json::object(), "p2")), "quorins://friend/AB12CD");
  EXPECT_TRUE(q::test::value_of(inv.call("link_pending", nlohmann::json::object())).is_null());

  // A link that neither parser accepts fills neither slot.
  q::links::keep_start_link("quorins://nothing/here");
  EXPECT_TRUE(q::test::value_of(inv.call("meet_pending", nlohmann::json::object())).is_null());
  EXPECT_TRUE(q::test::value_of(inv.call("link_pending", nlohmann::json::object())).is_null());
}

// Must be constructed before the code under test looks up its directories, since it works by
// changing the environment of the whole process.
struct TempHome {
  fs::path dir;
  TempHome() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/quorins-links-XXXXXX";
    dir = ::mkdtemp(tmpl);
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::unsetenv("XDG_DATA_DIRS");
    ::unsetenv("XDG_CURRENT_DESKTOP");
  }
  ~TempHome() { fs::remove_all(dir); }
};

// Returns the command's standard output without trailing line breaks, so it compares directly with
// a one-line answer. The exit status is dropped, and a failed popen gives an empty string.
std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// GLib reads the entry back to the same program path, whatever characters it holds.
TEST(Links, HandlerEntryKeepsOddPathsWhole) {
  TempHome home;
  // GLib only reads entries whose program exists (and checks it before undoing "%%").
  for (const std::string sub : {"plain", "a b/My \"odd\" $HOME `x`/back\\slash"}) {
    const std::string exe = (home.dir / sub / "quorins").string();
    fs::create_directories(home.dir / sub);
    std::ofstream(exe) << "#!/bin/sh\n";
    fs::permissions(exe, fs::perms::owner_all);
    const auto text = q::platform::url_handler_entry(exe, "quorins", "Quorins");
    ASSERT_TRUE(text);
    const fs::path file = home.dir / "entry.desktop";
    // The temporary stream closes at the end of this statement, so the text is on disk before GLib
    // opens the file.
    std::ofstream(file) << *text;
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
    ASSERT_NE(info, nullptr) << *text;
    gchar** types = g_desktop_app_info_get_string_list(info, "MimeType", nullptr);
    ASSERT_NE(types, nullptr);
    EXPECT_STREQ(types[0], "x-scheme-handler/quorins");
    g_strfreev(types);
    EXPECT_TRUE(g_desktop_app_info_get_nodisplay(info));
    // The string belongs to info, so info is released only after the last use of line.
    const char* line = g_app_info_get_commandline(G_APP_INFO(info));
    gchar** argv = nullptr;
    // Parsing undoes the shell-style quoting, so argv[0] is the bare program path and can be
    // compared with exe directly.
    ASSERT_TRUE(g_shell_parse_argv(line, nullptr, &argv, nullptr)) << line;
    EXPECT_EQ(std::string(argv[0]), exe) << line;
    g_strfreev(argv);
    g_object_unref(info);
  }
  // A desktop entry value sits on one line, so a path with a line break gives no entry at all.
  EXPECT_FALSE(q::platform::url_handler_entry("/opt/new\nline/quorins", "quorins", "Quorins"));
}

// The registration leaves a default handler that xdg-mime itself reports, and is redone safely.
TEST(Links, RegisterUrlSchemeMakesDefaultHandler) {
  TempHome home;
  q::links::register_url_scheme();
  q::links::register_url_scheme();
  const fs::path entry = home.dir / "data" / "applications" / "quorins-url-handler.desktop";
  ASSERT_TRUE(fs::exists(entry));
  std::ifstream in(entry);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_NE(ss.str().find("MimeType=x-scheme-handler/quorins;"), std::string::npos);
  // readlink adds no terminating zero; the zero-filled buffer and the size less one supply it.
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  EXPECT_NE(ss.str().find(std::string("Exec=\"") + self + "\" %u"), std::string::npos) << ss.str();
  // GTEST_SKIP leaves the test here, so the checks on the file above still count on a machine
  // without xdg-mime.
  if (::system("command -v xdg-mime >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdg-mime not installed";
  EXPECT_EQ(run_output("xdg-mime query default x-scheme-handler/quorins"), "quorins-url-handler.desktop");
}

}  // namespace
