// A throw-away home with fake "claude", "codex" and "gemini" command lines on PATH. Each fake
// appends its arguments (one "[arg]" line each, after a "--" line) to $QT_FAKE_DIR/<name>.log
// and exits with the code in <name>.code (0 when missing); <name>.hang makes it start a
// long sleep, write the sleep's pid to <name>.pid and wait for it.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "aiapps/aiapps.h"
#include "support/fake_app.h"

namespace q::test {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

inline void spit(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

inline constexpr const char* kFakeCli = R"SH(#!/bin/sh
n="$QT_FAKE_DIR/${0##*/}"
echo -- >> "$n.log"
for a in "$@"; do printf '[%s]\n' "$a" >> "$n.log"; done
if [ -e "$n.hang" ]; then
  /bin/sleep 300 &
  echo $! > "$n.pid"
  wait
fi
code=0
[ -e "$n.code" ] && read code < "$n.code"
exit "$code"
)SH";

// What a Python program prints about a file, run as `python3 -c code path`.
inline std::string python(const std::string& code, const fs::path& file) {
  const fs::path script = fs::temp_directory_path() / ("quorins-py-" + std::to_string(::getpid()) + ".py");
  spit(script, code);
  const std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" + file.string() + "' 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = ::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  fs::remove(script);
  return out;
}

class AiAppsEnv : public ::testing::Test {
 protected:
  fs::path home, bin, fake;
  std::string system_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  Invoker inv;
  std::string exe = "/opt/Quorins \"Dev\" \\build\\quorins";

  void SetUp() override {
    char tmpl[] = "/tmp/quorins-aiapps-XXXXXX";
    home = ::mkdtemp(tmpl);
    bin = home / "bin";
    fake = home / "fake";
    fs::create_directories(bin);
    fs::create_directories(fake);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("PATH", bin.c_str(), 1);
    ::setenv("QT_FAKE_DIR", fake.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("CODEX_HOME");
    aiapps::Options o;
    o.cli_limit = std::chrono::milliseconds(1500);
    o.exe_path = exe;
    aiapps::register_aiapps_commands(inv.dispatcher, o);
  }
  void TearDown() override {
    fs::remove_all(home);
    ::setenv("PATH", system_path.c_str(), 1);
  }
  // The test's own tools (Xvfb) come from the system's PATH.
  void system_path_for(const std::function<void()>& fn) {
    ::setenv("PATH", system_path.c_str(), 1);
    fn();
    ::setenv("PATH", bin.c_str(), 1);
  }

  void install(const std::string& name, int code = 0) {
    spit(bin / name, kFakeCli);
    ::chmod((bin / name).c_str(), 0755);
    if (code) spit(fake / (name + ".code"), std::to_string(code));
  }
  std::string log(const std::string& name) { return slurp(fake / (name + ".log")); }

  // The command's answer text, or "FAIL: " and its failure.
  std::string connect(const std::string& kind) {
    const auto r = inv.call("connect_agent", {{"kind", kind}});
    if (is_fail(r)) return "FAIL: " + fail_text(r);
    return value_of(r).get<std::string>();
  }
};

}  // namespace q::test
