#include <gtest/gtest.h>

#include <future>

#include "brain_site.h"
#include "brains/brains.h"
#include "brains/install.h"
#include "platform/file_shell.h"

using namespace q::test;
using q::brains::published_digest;

namespace {

constexpr const char* kStoppedNet = "The download stopped. Are you online?";
constexpr const char* kBadDownload = "The download didn't look right, so I didn't install it.";
constexpr const char* kNotInstalled = "The install didn't finish.";
constexpr uint64_t kGiB = uint64_t{1} << 30;

struct Install : ::testing::Test {
  Invoker inv;
  std::unique_ptr<BrainWorld> world;

  void SetUp() override {
    if (!in_private_net()) return;
    q::brains::register_brain_commands(inv.dispatcher);
    inv.app.test_mode = true;
    q::brains::set_brain_probe_pause(std::chrono::milliseconds(100));
    world = std::make_unique<BrainWorld>();
    ASSERT_TRUE(world->certs_ok) << "openssl could not make the test certificates";
  }
  void TearDown() override { q::platform::set_free_space_hook(nullptr); }

  q::shell::Reply give() { return inv.call("give_brain", json::object()); }
  // The "brain-install" events so far as [stage, done, total]; every one went to all windows.
  std::vector<json> stages() {
    std::vector<json> out;
    for (const auto& e : inv.app.take_events()) {
      EXPECT_EQ(e.event, "brain-install");
      EXPECT_EQ(e.label, "*");
      out.push_back({e.payload["stage"], e.payload["done"], e.payload["total"]});
    }
    return out;
  }
  void nothing_left() {
    EXPECT_TRUE(world->data_entries().empty()) << ::testing::PrintToString(world->data_entries());
    EXPECT_TRUE(world->scratch_empty());
    EXPECT_EQ(world->server_pid(), 0) << "nothing may run";
  }
};

}  // namespace

TEST(BrainDigest, PublishedDigestIsTheFirst64HexDigits) {
  const std::string hex(64, 'a');
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {hex + "  ollama-linux-amd64.tgz\n", hex},
      {"  \n" + std::string(64, 'F'), std::string(64, 'f')},
      {hex, hex},
      {hex.substr(1), std::nullopt},
      {hex + "a", std::nullopt},
      {"sha256:" + hex, std::nullopt},
      {std::string(63, 'a') + "g", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(published_digest(text), want) << text;
}

// A server that already answers: only the model is fetched, its big layers reported.
TEST_F(Install, ARunningServerOnlyGetsTheModel) {
  RUN_IN_PRIVATE_NET();
  ModelServer server(11434);
  ASSERT_EQ(server.port(), 11434);
  auto r = give();
  ASSERT_FALSE(is_fail(r)) << fail_text(r);
  EXPECT_EQ(value_of(r), "qwen3:4b");
  // The 12,000-byte layer and the first line of the big one (nothing moved yet) report nothing.
  EXPECT_EQ(stages(), (std::vector<json>{{"model", 0, 0}, {"model", 1000000000, 2000000000},
                                         {"model", 2000000000, 2000000000}}));
  bool pulled = false;
  for (const auto& req : server.take())
    if (req["path"] == "/api/pull") {
      pulled = true;
      EXPECT_EQ(req["json"], (json{{"model", "qwen3:4b"}, {"stream", true}}));
    }
  EXPECT_TRUE(pulled);
  nothing_left();
}

// What the pull's lines do to the job.
TEST_F(Install, PullLines) {
  RUN_IN_PRIVATE_NET();
  ModelServer server(11434);
  ASSERT_EQ(server.port(), 11434);
  const json success = {{"status", "success"}};
  const std::string long_line(1024 * 1024 + 10, 'x');
  const std::pair<json, std::string> cases[] = {
      {{{{"raw", "<html>not json</html>"}}, {{"raw", ""}}, success}, ""},
      {{{{"hex", "7b2273746174757322ff7d"}}, success}, kStoppedNet},
      {{{{"raw", long_line}}, success}, kStoppedNet},
      {{{{"status", "pulling"}, {"error", nullptr}}, success}, "Ollama couldn't get the brain. Are you online?"},
      {{{{"status", "pulling manifest"}}}, "The download stopped early. Try again."},
      {{{{"status", "pulling a"}, {"total", 50 * 1024 * 1024}, {"completed", 50 * 1024 * 1024}},
        {{"status", "pulling b"}, {"total", -5}, {"completed", "lots"}}, success}, ""},
  };
  for (const auto& [lines, want] : cases) {
    const json script = {{"pull", {{"lines", lines}}}};
    std::ofstream(world->root / "script.json", std::ios::trunc) << script.dump();
    ASSERT_EQ(sh("curl -sf --noproxy '*' -o /dev/null --data-binary @" + shq(world->root / "script.json") +
                 " http://127.0.0.1:11434/__test/script"), 0);
    const auto r = give();
    if (want.empty()) {
      EXPECT_FALSE(is_fail(r)) << fail_text(r);
    } else {
      EXPECT_EQ(fail_text(r), want) << lines.dump().substr(0, 200);
    }
    // No layer above 100 MiB in any of them: only the stage's own event.
    EXPECT_EQ(stages(), (std::vector<json>{{"model", 0, 0}})) << lines.dump().substr(0, 200);
  }
}

// From nothing: fetched (through an HTTPS redirect), checked, unpacked, started in a session of
// its own without the proxy settings and with its models in the brain folder; a second run
// finds it running.
TEST_F(Install, FromScratch) {
  RUN_IN_PRIVATE_NET();
  world->add_bulk(9);
  const auto archive = world->pack();
  ASSERT_TRUE(world->start_site(archive, "redirect"));
  const auto size = fs::file_size(archive);

  auto r = give();
  ASSERT_FALSE(is_fail(r)) << fail_text(r);
  EXPECT_EQ(value_of(r), "qwen3:4b");
  std::vector<std::string> order;
  std::vector<json> downloads;
  for (const auto& s : stages()) {
    if (order.empty() || order.back() != s[0]) order.push_back(s[0]);
    if (s[0] == "download") downloads.push_back(s);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"download", "check", "setup", "start", "model"}));
  ASSERT_EQ(downloads.size(), 3u);  // 0, then one report per 4 MiB
  EXPECT_EQ(downloads[0], (json{"download", 0, size}));
  EXPECT_GE(downloads[1][1].get<uint64_t>(), 4u << 20);
  EXPECT_GE(downloads[2][1].get<uint64_t>() - downloads[1][1].get<uint64_t>(), 4u << 20);
  EXPECT_EQ(downloads[2][2], size);
  const auto asked = world->site_requests();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0]["path"], "/download/" + q::brains::brain_archive_name());
  EXPECT_EQ(asked[1]["path"], asked[0]["path"]);  // the redirect's target
  EXPECT_EQ(asked[2]["path"], asked[0]["path"].get<std::string>() + ".sha256");

  const fs::path brain = world->data_folder() / "brain";
  EXPECT_EQ(world->data_entries(), std::vector<std::string>{"brain"});
  EXPECT_EQ(read_text(brain / "lib/notes.txt"), "a small library\n");
  EXPECT_TRUE(fs::is_symlink(brain / "lib/notes-link.txt"));
  EXPECT_EQ(fs::file_size(brain / "lib/bulk.bin"), 9u << 20);
  EXPECT_TRUE(world->scratch_empty());

  const long pid = world->server_pid();
  ASSERT_GT(pid, 0);
  // Its own session (it outlives the app), not ours.
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0;
  fields >> state >> ppid >> pgrp >> session;
  EXPECT_EQ(session, pid);
  EXPECT_NE(session, long(::getsid(0)));
  EXPECT_EQ(read_text(world->root / "server.args"), "serve\n");
  const std::string env = read_text(world->root / "server.env");
  EXPECT_NE(env.find("OLLAMA_MODELS=" + (brain / "models").string() + "\n"), std::string::npos);
  EXPECT_NE(env.find("OLLAMA_HOST=127.0.0.1:11434\n"), std::string::npos);
  EXPECT_EQ(env.find("http_proxy"), std::string::npos);
  EXPECT_EQ(env.find("HTTPS_PROXY"), std::string::npos);

  // Installed and running: straight to the model.
  r = give();
  EXPECT_FALSE(is_fail(r)) << fail_text(r);
  EXPECT_EQ(stages().front(), (json{"model", 0, 0}));

  // Installed but not running: the app's start brings it back, without a word to the pages.
  world->end_server();
  q::brains::start_installed_brain(q::brains::brain_places(true));
  EXPECT_TRUE(q::brains::wait_for_ollama(60));
  EXPECT_GT(world->server_pid(), 0);
  EXPECT_TRUE(inv.app.take_events().empty());
}

// One job at a time; a stop ends the download and leaves nothing.
TEST_F(Install, SecondCallAndStopDuringTheDownload) {
  RUN_IN_PRIVATE_NET();
  world->add_bulk(20);
  ASSERT_TRUE(world->start_site(world->pack(), "stall"));
  auto first = std::async(std::launch::async, [&] { return give(); });
  // Wait for the first progress beyond 0: the file is being written.
  bool writing = false;
  for (int i = 0; i < 600 && !writing; ++i) {
    {
      std::lock_guard lk(inv.app.mu);
      for (const auto& e : inv.app.events) writing |= e.payload["stage"] == "download" && e.payload["done"] > 0;
    }
    if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(writing);
  EXPECT_FALSE(world->scratch_empty());
  EXPECT_EQ(fail_text(give()), "Already on it.");
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "the first job goes on";
  EXPECT_TRUE(is_fail(inv.call("stop_brain_install", json::object())) == false);
  const auto r = first.get();
  EXPECT_EQ(fail_text(r), "Stopped.");
  nothing_left();
}

// A site that answers wrongly: nothing is unpacked, nothing runs.
TEST_F(Install, BadDownloadsLeaveNothing) {
  RUN_IN_PRIVATE_NET();
  const auto archive = world->pack();
  const std::pair<std::string, std::string> cases[] = {
      {"wrong-digest", kBadDownload},
      {"redirect-http", "The download site sent me somewhere unsafe, so I stopped."},
      {"404", "Couldn't reach 127.0.0.1. Are you online?"},
      {"short", "The download stopped early. Try again."},
  };
  for (const auto& [mode, want] : cases) {
    ASSERT_TRUE(world->start_site(archive, mode)) << mode;
    EXPECT_EQ(fail_text(give()), want) << mode;
    for (const auto& req : world->site_requests()) EXPECT_FALSE(req.value("plain", false)) << mode << " " << req.dump();
    const auto seen = stages();
    for (const auto& s : seen) EXPECT_TRUE(s[0] == "download" || s[0] == "check") << mode << " " << s.dump();
    nothing_left();
  }
  // The tests' CA counts only for an app started for the tests.
  ASSERT_TRUE(world->start_site(archive));
  inv.app.test_mode = false;
  EXPECT_EQ(fail_text(give()), "Couldn't reach 127.0.0.1. Are you online?");
  nothing_left();
}

// The 7 GiB rule, on the data folder's disk, before anything is sent or said.
TEST_F(Install, FreeSpace) {
  RUN_IN_PRIVATE_NET();
  ASSERT_TRUE(world->start_site(world->pack(), "404"));
  std::vector<fs::path> asked;
  uint64_t free = 69 * kGiB / 10;
  q::platform::set_free_space_hook([&](const fs::path& p) -> std::optional<uint64_t> {
    asked.push_back(p);
    return free;
  });
  EXPECT_EQ(fail_text(give()), "Dez's brain needs about 7 GB free on this computer.");
  EXPECT_TRUE(inv.app.take_events().empty());
  EXPECT_TRUE(world->site_requests().empty());
  ASSERT_FALSE(asked.empty());
  // The data folder is not made yet: the disk is the one of its nearest existing folder.
  EXPECT_EQ(asked.back(), world->root / "data");

  free = 7 * kGiB;
  EXPECT_EQ(fail_text(give()), "Couldn't reach 127.0.0.1. Are you online?");
  EXPECT_FALSE(world->site_requests().empty());
}

// Archives that lack the program or try to write outside their folder.
TEST_F(Install, UnsafeArchivesAreNotInstalled) {
  RUN_IN_PRIVATE_NET();
  const std::string program = "d('bin'); f('bin/ollama')\n";
  const fs::path outside = world->root / "escaped";
  const std::pair<std::string, std::string> cases[] = {
      {"d('bin'); f('bin/other')", "no program"},
      {"d('bin'); l('bin/ollama', 'other'); f('bin/other')", "program is a link"},
      {program + "f('../escaped')", "dot-dot"},
      {program + "f(" + shq(outside) + ")", "absolute"},
      {program + "l('lib', " + shq(world->root) + ")", "link out"},
      {program + "l('lib', '../..')", "relative link out"},
      {program + "d('lib'); l('lib/up', '..'); f('lib/up/bin/evil')", "through a link"},
      {program + "l('hard', '../../escaped', tarfile.LNKTYPE)", "hard link out"},
      {program + "dev('null')", "device"},
  };
  for (const auto& [entries, what] : cases) {
    ASSERT_TRUE(world->start_site(world->craft(entries))) << what;
    EXPECT_EQ(fail_text(give()), kNotInstalled) << what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside))) << what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(world->data_folder().parent_path() / "escaped"))) << what;
    inv.app.take_events();
    nothing_left();
  }
  // The same program alone installs.
  ASSERT_TRUE(world->start_site(world->craft(program + "d('lib'); l('lib/ok', '../bin/ollama')")));
  q::brains::set_brain_probe_pause(std::chrono::milliseconds(1));
  const auto r = give();  // the script is no server: the install stands, the start fails
  EXPECT_EQ(fail_text(r), "Ollama is installed but didn't start. Try restarting your computer.");
  EXPECT_TRUE(fs::is_regular_file(world->data_folder() / "brain/bin/ollama"));
  EXPECT_TRUE(world->scratch_empty());
}

// An archive that unpacks to far more than a release would, or into more entries than one
// has, or that fills the disk on the way: refused, with nothing left.
TEST_F(Install, UnpackKeepsToABudget) {
  RUN_IN_PRIVATE_NET();
  // A zero-filled 1 GiB member of a 1 MiB archive. Every look at the disk while unpacking sees
  // what was written so far: nothing near the member's size.
  const fs::path bomb = world->zero_member(1024);
  ASSERT_LT(fs::file_size(bomb), 2u << 20);
  ASSERT_TRUE(world->start_site(bomb));
  uint64_t most = 0;
  q::platform::set_free_space_hook([&](const fs::path& p) -> std::optional<uint64_t> {
    std::error_code ec;
    if (p.filename().string().rfind(".brain-", 0) == 0)
      for (const auto& e : fs::recursive_directory_iterator(p, ec))
        if (e.is_regular_file(ec)) most = std::max<uint64_t>(most, e.file_size(ec));
    return 100 * kGiB;
  });
  EXPECT_EQ(fail_text(give()), kNotInstalled);
  EXPECT_LT(most, 100u << 20);
  inv.app.take_events();
  nothing_left();

  // Pieces of a real-looking release, then 10,001 empty files.
  ASSERT_TRUE(world->start_site(world->craft("d('bin'); f('bin/ollama'); d('lib')\n"
                                             "for n in range(10001): f('lib/%05d' % n, b'')")));
  q::platform::set_free_space_hook([](const fs::path&) -> std::optional<uint64_t> { return 100 * kGiB; });
  EXPECT_EQ(fail_text(give()), kNotInstalled);
  inv.app.take_events();
  nothing_left();

  // The disk runs low during the unpack: the free-space text, nothing left.
  world->add_bulk(9);
  ASSERT_TRUE(world->start_site(world->pack()));
  q::platform::set_free_space_hook([&](const fs::path& p) -> std::optional<uint64_t> {
    if (p.filename().string().rfind(".brain-", 0) == 0) return 512u << 20;
    return 8 * kGiB;
  });
  EXPECT_EQ(fail_text(give()), "Dez's brain needs about 7 GB free on this computer.");
  inv.app.take_events();
  nothing_left();
  // With room, the same release installs.
  q::platform::set_free_space_hook([&](const fs::path&) -> std::optional<uint64_t> { return 8 * kGiB; });
  const auto r = give();
  EXPECT_FALSE(is_fail(r)) << fail_text(r);
  EXPECT_EQ(world->data_entries(), std::vector<std::string>{"brain"});
  EXPECT_EQ(fs::file_size(world->data_folder() / "brain/lib/bulk.bin"), 9u << 20);
}

// An answer without Content-Length: progress carries total 0 and the end of the answer is the
// end of the file; the bytes and their digest are exactly the archive's.
TEST_F(Install, DownloadWithoutLength) {
  RUN_IN_PRIVATE_NET();
  world->add_bulk(5);
  const auto archive = world->pack();
  ASSERT_TRUE(world->start_site(archive, "no-length"));
  const auto places = q::brains::brain_places(true);
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  auto fetched = q::brains::download_release(places, [] { return false; },
                                             [&](uint64_t done, uint64_t total) { seen.emplace_back(done, total); });
  ASSERT_TRUE(fetched.file) << fetched.error;
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (std::pair<uint64_t, uint64_t>{0, 0}));
  EXPECT_EQ(seen[1].second, 0u);
  EXPECT_EQ(fetched.file->size, fs::file_size(archive));
  EXPECT_EQ(fs::file_size(fetched.file->path()), fs::file_size(archive));
  EXPECT_EQ(q::brains::check_release(places, *fetched.file), std::nullopt);
  const fs::path path = fetched.file->path();
  fetched.file.reset();
  EXPECT_FALSE(fs::exists(path));
}
