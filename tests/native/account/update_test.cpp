// run_update against the fake download site over HTTPS with the tests' own CA. The setup program
// is a script that records its arguments; what it records shows that it was started.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <future>

#include "account/account.h"
#include "account_env.h"
#include "support/fake_app.h"

namespace q::test {
namespace {

using account::run_update;
using account::update_site;

class UpdateWorld : public AccountWorld {
 public:
  // The base class is built first, so root already exists when the CA is given it.
  UpdateWorld() : ca(root) {
    setup = root / "setup.run";
    std::ofstream f(setup, std::ios::binary);
    // Written aside and moved, so the test never reads the file half-written.
    f << "#!/bin/sh\necho \"$@\" > " << shq(root / "setup.args.part") << " && mv " << shq(root / "setup.args.part") << " "
      << shq(root / "setup.args") << "\nexit 0\n";
    // About a MiB more, so the download comes in many pieces.
    for (int i = 0; i < 20000; ++i) f << "# line " << i << " of the setup program's payload ....\n";
    // Must come before the digest and the size are taken, or bytes still in the stream's buffer
    // would be left out of both.
    f.close();
    // sha256sum prints the digest, then the file name; the first 64 characters are the hex digest.
    digest = read_text_cmd("sha256sum " + shq(setup)).substr(0, 64);
    size = fs::file_size(setup);
  }
  static std::string read_text_cmd(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[4096];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      ::pclose(p);
    }
    return out;
  }
  // Takes the events gathered since the last call and checks that each is an "update" sent to
  // every window. The payloads are pairs: bytes so far, then the total.
  std::vector<nlohmann::json> progress(FakeApp& app) {
    std::vector<nlohmann::json> out;
    for (auto& e : app.take_events()) {
      EXPECT_EQ(e.event, "update");
      EXPECT_EQ(e.label, "*");
      out.push_back(e.payload);
    }
    return out;
  }

  TestCa ca;
  fs::path setup;
  std::string digest;
  uint64_t size = 0;
};

std::string upper(std::string s) {
  // toupper is undefined for negative values, which a plain char may hold, hence the cast.
  for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(RunUpdate, AGoodDownloadIsCheckedAndStartedWithItsSwitches) {
  struct Case {
    std::string what, mode;
    bool upper_case;
    bool announced;  // the site sends Content-Length
  };
  // Every row has to end in a started setup program. The rows vary the digest's letter case,
  // whether the size is announced, and whether the site redirects first.
  const std::vector<Case> cases = {
      {"lower-case digest", "ok", false, true},
      {"upper-case digest", "ok", true, true},
      {"no Content-Length", "no-length", false, false},
      {"a redirect on the same site", "redirect", false, true},
  };
  for (const auto& c : cases) {
    UpdateWorld world;
    ASSERT_TRUE(world.ca.ok);
    DownloadSite site(world.ca, world.setup, c.mode);
    ASSERT_NE(site.port(), 0);
    FakeApp app;
    // The base is given with a trailing slash, while the path checked below has single slashes
    // only, so joining must not double it. The flag true marks a test run, without which the
    // tests' CA is not accepted.
    const auto err = run_update(app, update_site(site.base() + "/", true), c.upper_case ? upper(world.digest) : world.digest);
    EXPECT_FALSE(err) << c.what << ": " << err.value_or("");
    // The setup program runs as a process of its own, so its record may appear only after
    // run_update has returned.
    ASSERT_TRUE(wait_for_file(world.root / "setup.args")) << c.what;
    EXPECT_EQ(read_text(world.root / "setup.args"), "/P /R /UPDATE\n") << c.what;

    const auto seen = site.take();
    ASSERT_FALSE(seen.empty()) << c.what;
    // Looks at the last request because the redirect case makes an earlier one first.
    EXPECT_EQ(seen.back()["path"], "/download/Quorins-setup.run") << c.what;

    const auto events = world.progress(app);
    ASSERT_FALSE(events.empty()) << c.what;
    uint64_t before = 0;
    for (const auto& e : events) {
      // Strictly growing from 0 means no empty and no repeated report; after the loop the last one
      // must equal the full size.
      EXPECT_GT(e[0].get<uint64_t>(), before) << c.what;
      // A total of 0 tells the page that the site announced no length.
      EXPECT_EQ(e[1].get<uint64_t>(), c.announced ? world.size : 0) << c.what;
      before = e[0].get<uint64_t>();
    }
    EXPECT_EQ(before, world.size) << c.what;

    // Only the checked file is left, private to this user.
    EXPECT_EQ(world.scratch_names(), std::vector<std::string>{"Quorins-setup.run"}) << c.what;
    struct stat st {};
    ASSERT_EQ(::stat(world.scratch().c_str(), &st), 0);
    // The mask drops the file type and keeps all permission bits, so a stray setuid or sticky bit
    // would fail too.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << c.what;
    EXPECT_EQ(st.st_uid, ::getuid()) << c.what;
    ASSERT_EQ(::stat((world.scratch() / "Quorins-setup.run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << c.what;
    EXPECT_EQ(read_text(world.scratch() / "Quorins-setup.run"), read_text(world.setup)) << c.what;
  }
}

TEST(RunUpdate, NothingUncheckedIsLeftOrStarted) {
  // Well formed but wrong, so it passes the check of the digest's form and fails only once the
  // file has been downloaded and hashed.
  const std::string bad_digest(64, 'a');
  struct Case {
    std::string what, mode;
    std::string sha;  // "" = the file's own digest
    bool plain_base = false, under_test = true;
    bool asks_site = true;  // a request reached the site
    std::string_view want;  // "" = the site can't be reached
  };
  // The malformed digests are refused before any request is made. The two rows outside a test must
  // not reach the site either: one has a certificate from the tests' CA, the other a plain-HTTP
  // address.
  const std::vector<Case> cases = {
      {"63 digits", "ok", std::string(63, 'a'), false, true, false, account::kUpdateLooksWrong},
      {"65 digits", "ok", std::string(65, 'a'), false, true, false, account::kUpdateLooksWrong},
      {"a g", "ok", "g" + std::string(63, 'a'), false, true, false, account::kUpdateLooksWrong},
      {"a short body", "short", "", false, true, true, account::kUpdateEarly},
      {"a wrong digest", "ok", bad_digest, false, true, true, account::kUpdateUnchecked},
      {"a redirect to plain HTTP", "redirect-http", "", false, true, true, ""},
      {"not found", "404", "", false, true, true, ""},
      // The HTTP client refuses such an answer outright.
      {"a Content-Length that is not a number", "bad-length", "", false, true, true, ""},
      {"the tests' CA outside a test", "ok", "", false, false, false, ""},
      {"a plain-HTTP site outside a test", "ok", "", true, false, false, ""},
  };
  for (const auto& c : cases) {
    UpdateWorld world;
    ASSERT_TRUE(world.ca.ok);
    DownloadSite site(world.ca, world.setup, c.mode);
    ASSERT_NE(site.port(), 0);
    FakeApp app;
    const std::string base = c.plain_base ? "http://127.0.0.1:" + std::to_string(site.port()) : site.base();
    const auto err = run_update(app, update_site(base, c.under_test), c.sha.empty() ? world.digest : c.sha);
    // The message names the host without its port, so one text fits all the rows with an empty
    // want.
    const std::string want = c.want.empty() ? "Couldn't reach 127.0.0.1. Are you online?" : std::string(c.want);
    // A run that wrongly succeeds shows up as "(none)" in the mismatch.
    EXPECT_EQ(err.value_or("(none)"), want) << c.what;
    EXPECT_EQ(site.take().empty(), !c.asks_site) << c.what;
    // Whatever the reason for the failure, no partial or rejected download may stay in the folder,
    // and the setup program must not have left its record.
    EXPECT_EQ(world.scratch_names(), std::vector<std::string>{}) << c.what;
    EXPECT_FALSE(fs::exists(world.root / "setup.args")) << c.what;
  }
}

TEST(RunUpdate, ASecondUpdateWhileOneDownloadsIsRefused) {
  UpdateWorld world;
  ASSERT_TRUE(world.ca.ok);
  // Held in an optional so that the site can be torn down in the middle of the download.
  std::optional<DownloadSite> site;
  site.emplace(world.ca, world.setup, "stall");  // half the file, then it waits
  ASSERT_NE(site->port(), 0);
  FakeApp app;
  const auto sitebase = update_site(site->base(), true);
  // The async policy gives the download a thread of its own at once. A deferred call would not
  // start until get(), and the loop below would wait for nothing.
  auto first = std::async(std::launch::async, [&] { return run_update(app, sitebase, world.digest); });
  // Under way once the first piece is written.
  std::vector<nlohmann::json> events;
  // Polls for up to a minute, 3000 rounds of 20 ms, because progress is the only sign from outside
  // that the first download has begun.
  for (int i = 0; i < 3000 && events.empty(); ++i) {
    events = world.progress(app);
    if (events.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(events.empty());
  // Made on the test's own thread while the first download hangs, so the refusal has to come
  // without waiting for it to end.
  EXPECT_EQ(run_update(app, sitebase, world.digest).value_or("(none)"), account::kUpdateBusy);
  site.reset();  // the site goes away mid-file
  // get() waits for the first run to finish, which makes the folder check and the next update
  // below free of races.
  EXPECT_EQ(first.get().value_or("(none)"), account::kUpdateEarly);
  EXPECT_EQ(world.scratch_names(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(world.root / "setup.args"));
  // Once it ended, the next one may run.
  DownloadSite again(world.ca, world.setup, "ok");
  // Shows that a failed download also gives up its hold, so a later update is not refused as busy.
  EXPECT_FALSE(run_update(app, update_site(again.base(), true), world.digest));
  EXPECT_TRUE(wait_for_file(world.root / "setup.args"));
}

}  // namespace
}  // namespace q::test
