// Noticing AI apps: the flags from given evidence, and the command on a private X display with
// a real process list and a real active window.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "aiapps_env.h"
#include "support/private_x.h"

// Handed to posix_spawn below, so the child process gets this test's environment.
extern char** environ;

namespace q::test {
namespace {

using nlohmann::json;

// "k" → the flags as "has on run", e.g. "101".
std::map<std::string, std::string> flags(const json& apps) {
  // A map loses the order, and a repeated "k" would just overwrite the earlier one;
  // EntriesInTheirOrderAndShape is what checks the list itself.
  std::map<std::string, std::string> out;
  for (const auto& a : apps)
    out[a["k"]] = std::string(a["has"] ? "1" : "0") + (a["on"] ? "1" : "0") + (a["run"] ? "1" : "0");
  return out;
}

TEST(ScanAiApps, FlagsFromTheEvidence) {
  // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/quorins-scan-XXXXXX";
  const fs::path home = ::mkdtemp(tmpl);
  fs::create_directories(home / "cfg" / "Claude");
  // The word quorins stands in a note, not as a server, so Gemini must come out as had but not
  // connected ("100").
  spit(home / ".gemini" / "settings.json", R"({"note":"add quorins later"})");
  spit(home / ".codex" / "config.toml", "[mcp_servers.quorins]\n");
  // An empty entry under "mcpServers" is enough for "on"; its command isn't looked at.
  spit(home / "cfg" / "Claude" / "claude_desktop_config.json", R"({"mcpServers":{"quorins":{}}})");

  // The scan takes its folders as an argument, so this test needs no environment variables.
  aiapps::Places installed;
  installed.profile = home;
  installed.config = home / "cfg";
  installed.codex_home = home / ".codex";
  installed.gemini_dir = home / ".gemini";
  installed.claude_desktop_dir = home / "cfg" / "Claude";
  aiapps::Places bare;  // no HOME, nothing found

  // The same title can mean different apps: "gemini" is the CLI when its folder is there and the
  // web page when it isn't. "codex-helper" counts as Codex, while "cursors" isn't Cursor and
  // "vscode" isn't the process name of VS Code, which is "code". Running also sets "has", so a
  // paste app found just as a process reads "101".
  struct Case {
    const char* what;
    std::string processes, title;
    const aiapps::Places* places;
    std::map<std::string, std::string> expect;  // only the entries that matter here
  } cases[] = {
      {"desktop in front", "", "claude", &installed, {{"claude-desktop", "111"}, {"claude-web", "000"}, {"codex", "110"}}},
      {"desktop running behind", "\"claude\",\"77\"\n", "", &installed, {{"claude-desktop", "111"}}},
      {"web claude", "", "claude - chromium", &bare, {{"claude-web", "101"}, {"claude-desktop", "000"}}},
      {"claude code title", "", "claude code — build", &installed,
       {{"claude-code", "101"}, {"claude-desktop", "110"}, {"claude-web", "000"}}},
      {"codex helper process", "\"codex-helper\",\"9\"\n", "", &bare, {{"codex", "101"}}},
      {"codex in the title", "", "codex", &bare, {{"codex", "101"}}},
      {"quorins only in other text", "", "", &installed, {{"gemini", "100"}}},
      {"gemini cli", "", "gemini", &installed, {{"gemini", "101"}, {"gemini-web", "000"}}},
      {"gemini web", "", "gemini", &bare, {{"gemini", "000"}, {"gemini-web", "101"}}},
      {"paste apps", "\"cursor\",\"1\"\n\"windsurf\",\"2\"\n\"code\",\"3\"\n\"chatgpt\",\"4\"\n", "", &bare,
       {{"cursor", "101"}, {"windsurf", "101"}, {"vscode", "101"}, {"chatgpt", "101"}}},
      {"names only whole", "\"cursors\",\"1\"\n\"vscode\",\"2\"\n", "", &bare, {{"cursor", "000"}, {"vscode", "000"}}},
  };
  for (const auto& c : cases) {
    const json apps = aiapps::scan_ai_apps({c.processes, c.title, *c.places});
    // The list has ten entries whatever the evidence; an app that isn't found has its flags off
    // instead of being left out.
    ASSERT_EQ(apps.size(), 10u);
    const auto got = flags(apps);
    // at() throws on a missing key, so a renamed entry can't pass as an empty string.
    for (const auto& [k, f] : c.expect) EXPECT_EQ(got.at(k), f) << c.what << ": " << k;
  }
  fs::remove_all(home);
}

TEST(ScanAiApps, EntriesInTheirOrderAndShape) {
  // Default evidence has no processes, no title and no folders, yet the full list must come back.
  const json apps = aiapps::scan_ai_apps({});
  std::string order;
  // Joining the entries into one string checks order, names and join kinds together.
  for (const auto& a : apps) order += a["k"].get<std::string>() + "/" + a["name"].get<std::string>() + "/" + a["join"].get<std::string>() + " ";
  EXPECT_EQ(order,
            "claude-code/Claude Code/direct claude-desktop/Claude/direct gemini/Gemini CLI/direct codex/Codex/direct "
            "cursor/Cursor/paste windsurf/Windsurf/paste vscode/VS Code/paste chatgpt/ChatGPT/none claude-web/Claude/none "
            "gemini-web/Gemini/none ");
  // nlohmann writes keys sorted, so the dump pins the exact field names and shows that the flags
  // are real booleans.
  EXPECT_EQ(apps[0].dump(), R"({"has":false,"join":"direct","k":"claude-code","name":"Claude Code","on":false,"run":false})");
}

TEST(ScanAiApps, ProcessLines) {
  // Names are put in lower case and lose ".exe" in either case, so {"x.EXE", 1} becomes "x","1" in
  // quotes. The cases above feed the scan this same format.
  EXPECT_EQ(aiapps::processes_text({{"Cursor.exe", 12}, {"claude", 7}, {"x.EXE", 1}}),
            "\"cursor\",\"12\"\n\"claude\",\"7\"\n\"x\",\"1\"\n");
}

// Makes `win` the active window of the display, titled `title` (UTF-8), or with an old-style
// Latin-1 WM_NAME only.
void set_active_title(xcb_connection_t* c, xcb_window_t root, xcb_window_t win, const std::string& title, bool old_style) {
  // The 0 asks the server to create the atom when it doesn't exist yet, as on a fresh display. The
  // reply is allocated by xcb and has to be freed by the caller.
  auto atom = [c](const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r->atom;
    std::free(r);
    return a;
  };
  // The title of an earlier call has to go first, or an old-style call would leave the window with
  // both names and the test couldn't tell which one was read.
  xcb_delete_property(c, win, atom("_NET_WM_NAME"));
  if (old_style) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(title.size()), title.data());
  } else {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        static_cast<uint32_t>(title.size()), title.data());
  }
  // Set after the title, so the window already has its name when it becomes the active one. The
  // property holds one 32-bit window id.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1, &win);
  xcb_flush(c);
  ::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip: all is in
}

TEST_F(AiAppsEnv, AiAppsFromThisComputer) {
  // A pointer, since the display is created inside the lambda below but must live until the end of
  // the test.
  std::unique_ptr<PrivateX> xs;
  system_path_for([&] { xs = std::make_unique<PrivateX>(640, 480); });
  PrivateX& x = *xs;
  ASSERT_FALSE(x.display.empty());
  ::setenv("DISPLAY", x.display.c_str(), 1);
  xcb_connection_t* c = xcb_connect(x.display.c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_window_t win = xcb_generate_id(c);
  // The window is never mapped; being named in _NET_ACTIVE_WINDOW is enough for its title to be
  // read.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, win, root, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  set_active_title(c, root, win, "Claude Code \xE2\x80\x94 build", false);

  // A real server entry, unlike the plain note in .claude.json below, so Gemini gets "on" and
  // Claude Code doesn't.
  spit(home / ".gemini" / "settings.json", R"({"mcpServers":{"quorins":{"command":"q"}}})");
  spit(home / ".claude.json", R"({"note":"add quorins"})");
  fs::create_directories(home / ".claude");
  // Linux names a process after the file it runs, so a copy of sleep called "cursor" shows up in
  // the process list as Cursor.
  fs::copy_file("/usr/bin/sleep", bin / "cursor");
  ::chmod((bin / "cursor").c_str(), 0755);
  pid_t cursor = -1;
  const std::string program = (bin / "cursor").string();
  const char* argv[] = {program.c_str(), "60", nullptr};
  ASSERT_EQ(::posix_spawn(&cursor, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  // Until the child has run the program it still carries this test's name.
  const fs::path comm = fs::path("/proc") / std::to_string(cursor) / "comm";
  // Waits up to 500 times 10 ms, five seconds. Scanning sooner could miss the new name and leave
  // Cursor at "000".
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(comm);
    std::string name;
    std::getline(in, name);
    if (name == "cursor") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  auto got = flags(value_of(inv.call("ai_apps", json::object())));
  EXPECT_EQ(got["claude-code"], "101");  // its folder, the title; the file names quorins only in text
  EXPECT_EQ(got["claude-desktop"], "000");
  EXPECT_EQ(got["claude-web"], "000");
  // Its folder and entry are there, but the active title is that of Claude Code, so it isn't
  // running.
  EXPECT_EQ(got["gemini"], "110");
  EXPECT_EQ(got["cursor"], "101");  // running is having it
  EXPECT_EQ(got["codex"], "000");

  // No home: nothing of the profile counts, and a Gemini title is the web one.
  ::unsetenv("HOME");
  // The old-style title replaces the first one, so this also covers reading WM_NAME when
  // _NET_WM_NAME is missing.
  set_active_title(c, root, win, "Gemini - Google", true);
  got = flags(value_of(inv.call("ai_apps", json::object())));
  EXPECT_EQ(got["claude-code"], "000");
  EXPECT_EQ(got["gemini"], "000");
  EXPECT_EQ(got["gemini-web"], "101");
  EXPECT_EQ(got["cursor"], "101");  // running is having it

  ::kill(cursor, SIGKILL);
  ::waitpid(cursor, nullptr, 0);
  xcb_disconnect(c);
}

}  // namespace
}  // namespace q::test
