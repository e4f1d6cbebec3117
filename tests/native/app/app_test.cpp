// The page commands the app carries itself.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "app/app.h"
#include "support/fake_app.h"

namespace q {
namespace {

using app::page_address;

TEST(OpenPage, AddressOfEveryKindOfPage) {
  // Forty characters is the longest page name accepted; the same text with one more "x" is refused
  // below.
  const std::string forty = "abcdefghijABCDEFGHIJ0123456789-.-.-.-.-.";
  // Guards the literal: with another length the two cases at the limit would no longer test it.
  ASSERT_EQ(forty.size(), 40u);
  struct Case {
    std::string page;
    // None means the page is refused. Full addresses are matched whole, so a known TV page with an
    // added slash fails, and so does the full address of our own account page.
    std::optional<std::string> address;
  } cases[] = {
      {"account", "https://quorins.app/account"},
      {"looks-7", "https://quorins.app/looks-7"},
      {forty, "https://quorins.app/" + forty},
      {"https://pluto.tv/live-tv", "https://pluto.tv/live-tv"},
      {"https://www.samsungtvplus.com/", "https://www.samsungtvplus.com/"},
      {"", std::nullopt},
      {forty + "x", std::nullopt},
      {"a/b", std::nullopt},
      {"a b", std::nullopt},
      {"caf\xc3\xa9", std::nullopt},
      {"https://pluto.tv/live-tv/", std::nullopt},
      {"https://quorins.app/account", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(page_address(c.page), c.address) << c.page;
  // Pages from the app's own list come back unchanged, so a new one there is covered without a new
  // case.
  for (auto live : app::kLiveTvPages) EXPECT_EQ(page_address(live), std::string(live));
}

TEST(OpenPage, RefusesWhatIsNotAPageAndStartsNothing) {
  test::Invoker inv;
  app::register_inline_commands(inv.dispatcher);
  EXPECT_EQ(test::fail_text(inv.call("open_page", {{"page", "a/b"}})), "not a quorins.app page");
  // A missing key is told apart from a bad page name by its own message.
  EXPECT_EQ(test::fail_text(inv.call("open_page", nlohmann::json::object())),
            "invalid args `page` for command `open_page`: command open_page missing required key page");
}

// The command as the Settings card calls it; the entry itself is the platform test's.
TEST(StartWithWindows, AddsRemovesOrOnlyLooks) {
  char tmpl[] = "/tmp/quorins-autostart-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  // The folder is new and empty, so no earlier entry can affect the first answer.
  const std::filesystem::path dir = tmpl;
  ::setenv("XDG_CONFIG_HOME", tmpl, 1);
  test::Invoker inv;
  app::register_inline_commands(inv.dispatcher);
  const auto entry = dir / "autostart" / "quorins.desktop";
  // Without "on" the command changes nothing and answers whether the entry exists.
  EXPECT_EQ(test::value_of(inv.call("start_with_windows", nlohmann::json::object())), false);
  EXPECT_EQ(test::value_of(inv.call("start_with_windows", {{"on", true}})), true);
  EXPECT_TRUE(std::filesystem::exists(entry));
  // Null counts as not given: the entry made above stays, and the answer is still true.
  EXPECT_EQ(test::value_of(inv.call("start_with_windows", {{"on", nullptr}})), true);
  EXPECT_EQ(test::value_of(inv.call("start_with_windows", {{"on", false}})), false);
  EXPECT_FALSE(std::filesystem::exists(entry));
  // A value of the wrong type must fail without creating the entry.
  EXPECT_TRUE(test::is_fail(inv.call("start_with_windows", {{"on", "yes"}})));
  EXPECT_FALSE(std::filesystem::exists(entry));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace q
