// The login autostart entry, written by a copy of this test program that lies at an odd path
// (the entry names the running executable), and read back by the desktop's own tools.
#include "platform/autostart.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {
namespace fs = std::filesystem;

// The copy's whole run: QUORINS_AUTOSTART_CHILD is "on", "off" or "absent"; the answer goes
// to standard output before any test starts.
[[maybe_unused]] const bool child_ran = [] {
  const char* what = std::getenv("QUORINS_AUTOSTART_CHILD");
  if (!what) return false;
  std::optional<bool> on;
  if (std::string(what) != "absent") on = std::string(what) == "on";
  std::fputs(q::platform::start_with_session(on) ? "true" : "false", stdout);
  std::fflush(stdout);
  ::_exit(0);
}();

// Runs `argv` with `env` ("NAME=value", replacing the same names), answers its standard output
// (and stderr into it) and exit code.
std::pair<std::string, int> run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<std::string> envs = env;
  for (char** e = environ; *e; ++e) {
    const std::string_view var(*e);
    const auto name = var.substr(0, var.find('=') + 1);
    bool replaced = false;
    for (const auto& own : env) replaced = replaced || own.compare(0, name.size(), name) == 0;
    if (!replaced) envs.emplace_back(*e);
  }
  std::vector<char*> a, ev;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : envs) ev.push_back(const_cast<char*>(s.c_str()));
  ev.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) return {"", -1};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), ev.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while (rc == 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  ::close(fds[0]);
  if (rc != 0) return {"", -1};
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// GLib's reading of the entry: "argv|hidden|enabled". A hidden entry GLib does not load as an
// app, so its flags come from the key file.
const char* kGioRead = R"(
import os, gi
gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib
path = os.environ['ENTRY']
k = GLib.KeyFile()
k.load_from_file(path, GLib.KeyFileFlags.NONE)
def flag(key, default):
    try: return k.get_boolean('Desktop Entry', key)
    except GLib.Error: return default
hidden = flag('Hidden', False)
enabled = flag('X-GNOME-Autostart-enabled', True)
argv = []
if not hidden:
    info = Gio.DesktopAppInfo.new_from_filename(path)
    argv = GLib.shell_parse_argv(info.get_commandline())[1]
print('\n'.join(argv) + '|' + str(hidden) + '|' + str(enabled), end='')
)";

struct Autostart : ::testing::Test {
  fs::path dir, config, entry, exe;

  void SetUp() override {
    // Beside the build, so the copy can be a hard link of this program.
    dir = fs::path(QUORINS_BINARY_DIR) / ("autostart-test-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    config = dir / "config";
    entry = config / "autostart" / "quorins.desktop";
    exe = place_copy("odd $HOME dir/my `bot` \"x\"", "quorins app");
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path place_copy(const std::string& folder, const std::string& name) {
    const fs::path to = dir / folder / name;
    fs::create_directories(to.parent_path());
    const fs::path self = fs::read_symlink("/proc/self/exe");
    std::error_code ec;
    fs::create_hard_link(self, to, ec);
    if (ec) fs::copy_file(self, to);
    return to;
  }
  std::string start(const fs::path& program, const char* on) {
    auto [out, code] = run({program.string()}, {"QUORINS_AUTOSTART_CHILD=" + std::string(on),
                                                "XDG_CONFIG_HOME=" + config.string()});
    EXPECT_EQ(code, 0) << out;
    return out;
  }
  std::string start(const char* on) { return start(exe, on); }
  std::pair<std::string, int> validate() { return run({"desktop-file-validate", entry.string()}, {}); }
  std::string gio_read() {
    auto [out, code] = run({"/usr/bin/python3", "-c", kGioRead}, {"ENTRY=" + entry.string()});
    EXPECT_EQ(code, 0) << out;
    return out;
  }
};

TEST_F(Autostart, OnOffAndAbsentFromAnOddPath) {
  EXPECT_EQ(start("absent"), "false");
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(start("off"), "false");

  EXPECT_EQ(start("on"), "true");
  EXPECT_EQ(validate(), (std::pair<std::string, int>{"", 0}));
  EXPECT_EQ(gio_read(), exe.string() + "\n--startup|False|True");
  const std::string written = read_file(entry);
  EXPECT_EQ(start("absent"), "true");
  EXPECT_EQ(start("on"), "true");
  EXPECT_EQ(read_file(entry), written);

  EXPECT_EQ(start("off"), "false");
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(start("absent"), "false");
  EXPECT_FALSE(fs::exists(entry));
}

// The desktop's startup settings switch an entry off by marking it; a rewrite (at every start,
// following a moved program) keeps the mark, and the answer says the app will not start.
TEST_F(Autostart, ARewriteKeepsTheDesktopsSwitchOff) {
  for (const char* mark : {"Hidden=true", "X-GNOME-Autostart-enabled=false", "Hidden = 1"}) {
    fs::create_directories(entry.parent_path());
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Quorins\nExec=/old/place/quorins --startup\n"
                         << mark << "\n";
    EXPECT_EQ(start("absent"), "false") << mark;
    EXPECT_EQ(start("on"), "false") << mark;
    EXPECT_EQ(validate(), (std::pair<std::string, int>{"", 0})) << mark;
    const std::string text = read_file(entry);
    EXPECT_EQ(text.find("/old/place"), std::string::npos) << text;
    EXPECT_NE(text.find("/quorins app\" --startup"), std::string::npos) << text;
    const bool hidden = std::string(mark).rfind("Hidden", 0) == 0;
    EXPECT_EQ(gio_read(), hidden ? "|True|True" : exe.string() + "\n--startup|False|False") << mark;
    EXPECT_EQ(start("off"), "false") << mark;
    EXPECT_FALSE(fs::exists(entry)) << mark;
  }
}

// A line break in the program's path would write lines of its own into the entry.
TEST_F(Autostart, APathNoEntryCanHoldWritesNothing) {
  const fs::path bad = place_copy("new\nline", "quorins");
  EXPECT_EQ(start(bad, "on"), "false");
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(q::platform::autostart_entry("/opt/tab\there/quorins", ""));
  EXPECT_FALSE(q::platform::autostart_entry("", ""));
}

TEST(AutostartEntry, OnlyTheDesktopEntryGroupsMarksCount) {
  struct Case {
    const char* text;
    bool enabled;
  } cases[] = {
      {"[Desktop Entry]\nExec=q\n", true},
      {"[Desktop Entry]\nHidden=false\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\nHidden=true\n", false},
      {"[Desktop Entry]\n  Hidden =  true  \n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=0\n", false},
      {"[Desktop Entry]\nExec=q\n[Desktop Action x]\nHidden=true\n", true},
      {"# Hidden=true\n[Desktop Entry]\n#Hidden=true\n", true},
      {"[Desktop Entry]\r\nHidden=true\r\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(q::platform::autostart_entry_enabled(c.text), c.enabled) << c.text;
    const auto rewritten = q::platform::autostart_entry("/opt/q/quorins", c.text);
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(q::platform::autostart_entry_enabled(*rewritten), c.enabled) << c.text;
  }
}

}  // namespace
