#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "brains/brains.h"
#include "support/fake_app.h"

using q::shell::json;

namespace {

// Sets (or unsets, with nullopt) an environment variable for one test and puts it back.
struct EnvScope {
  std::string name;
  std::optional<std::string> old;
  EnvScope(std::string n, std::optional<std::string> value) : name(std::move(n)) {
    if (const char* v = std::getenv(name.c_str())) old = v;
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  ~EnvScope() {
    if (old) ::setenv(name.c_str(), old->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
};

json folder_of(q::test::Invoker& inv) {
  const auto r = inv.call("brain_folder", json::object());
  EXPECT_TRUE(std::holds_alternative<json>(r));
  return std::holds_alternative<json>(r) ? std::get<json>(r) : json();
}

}  // namespace

// The give card's note names the folder an install would fill, and the home folder so the page
// can write it as "~".
TEST(BrainFolder, NamesTheDataFoldersBrainAndHome) {
  q::test::Invoker inv;
  q::brains::register_brain_commands(inv.dispatcher);
  {
    EnvScope data("XDG_DATA_HOME", "/srv/d/share/");
    EnvScope home("HOME", "/home/dez");
    const json got = folder_of(inv);
    EXPECT_EQ(got["home"], "/home/dez");
    const std::string folder = got["folder"];
    EXPECT_EQ(folder.rfind("/srv/d/share/", 0), 0u) << folder;
    EXPECT_EQ(folder.substr(folder.size() - 6), "/brain") << folder;
  }
  {
    EnvScope data("XDG_DATA_HOME", std::nullopt);
    EnvScope home("HOME", "/home/dez");
    const std::string folder = folder_of(inv)["folder"];
    EXPECT_EQ(folder.rfind("/home/dez/.local/share/", 0), 0u) << folder;
  }
  {
    // No home: still an answer, with an empty home the page leaves as it is.
    EnvScope data("XDG_DATA_HOME", "/srv/d");
    EnvScope home("HOME", std::nullopt);
    const json got = folder_of(inv);
    EXPECT_EQ(got["home"], "");
    EXPECT_EQ(std::string(got["folder"]).rfind("/srv/d/", 0), 0u);
  }
}
