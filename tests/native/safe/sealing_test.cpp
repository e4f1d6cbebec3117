#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "safe/gate.h"
#include "safe/gate_use.h"
#include "safe/safe_env.h"
#include "safe/safe_files.h"
#include "safe/sealing.h"

namespace fs = std::filesystem;
using namespace q;
using q::test::fail_text;
using q::test::is_fail;
using q::test::noise;
using q::test::slurp;
using q::test::spit;
using q::test::value_of;
using nlohmann::json;

namespace {

std::string run(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  std::string out;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// A stand-in for the presence gate: a credential per name, made on request; the person may
// cancel. Every call is written down.
struct FakeGate {
  std::mutex mu;
  bool available = true;
  bool cancel = false;
  std::map<std::string, std::string> credentials;
  std::vector<std::pair<std::string, bool>> calls;

  safe::GateKey unlock(const std::string& name, bool create) {
    std::lock_guard lk(mu);
    calls.emplace_back(name, create);
    if (!create && !credentials.count(name)) return {{}, safe::kGateGoneText};
    if (cancel) return {{}, safe::kNotNowText};
    if (create) credentials[name] = noise(32, static_cast<unsigned>(credentials.size() + 100));
    return {credentials[name], {}};
  }
};

class SafeKey : public q::test::SafeHome {
 protected:
  std::shared_ptr<FakeGate> gate = std::make_shared<FakeGate>();
  const std::string key = noise(32, 9);

  void SetUp() override {
    SafeHome::SetUp();
    auto g = gate;
    safe::use_gate({[g] { return g->available; },
                    [g](shell::AppApi&, const std::string& name, bool create) { return g->unlock(name, create); }});
  }
  void TearDown() override {
    safe::use_gate({});
    SafeHome::TearDown();
  }
  fs::path key_file(const std::string& owner = "main") const { return data() / "safe" / owner / "key.json"; }
  shell::Reply seal(const std::string& text, const std::string& label = "main") {
    return inv.call("safe_seal", {{"key", text}}, label);
  }
  shell::Reply unseal(const std::string& label = "main") { return inv.call("safe_unseal", json::object(), label); }
  size_t gate_calls() {
    std::lock_guard lk(gate->mu);
    return gate->calls.size();
  }

  // Opens key.json outside the app: Python's AES-GCM with the given wrapping key and extra data.
  std::string open_with_python(const fs::path& wrap_key_file) {
    const std::string script =
        "import sys, json, base64\n"
        "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
        "f = json.load(open(sys.argv[1]))\n"
        "k = open(sys.argv[2], 'rb').read()\n"
        "if f['kind'] == 'plain':\n"
        "    b = base64.b64decode(f['ct'], validate=True)\n"
        "    out = AESGCM(k).decrypt(b[:12], b[12:], b'quorins-safe')\n"
        "else:\n"
        "    out = AESGCM(k).decrypt(base64.b64decode(f['iv']), base64.b64decode(f['ct']), None)\n"
        "sys.stdout.write(base64.b64encode(out).decode())\n";
    spit(home / "open.py", script);
    return run("/usr/bin/python3 " + quoted((home / "open.py").string()) + " " + quoted(key_file().string()) + " " +
               quoted(wrap_key_file.string()));
  }
};

TEST_F(SafeKey, OnlyThePeoplesWindowsSealAndOpen) {
  for (const char* label : {"pins", "chat-main-1", "p4", "Main", ""}) {
    EXPECT_EQ(fail_text(seal("not a key", label)), "Not from this window.") << label;
    EXPECT_EQ(fail_text(unseal(label)), "Not from this window.") << label;
  }
  EXPECT_EQ(gate_calls(), 0u);
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(SafeKey, KeyMustBeThirtyTwoBytesOfStandardBase64) {
  const std::vector<std::string> bad = {
      safe::base64_encode(noise(31, 1)),
      safe::base64_encode(noise(33, 1)),
      "not base64 at all!",
      safe::base64url_encode(std::string(32, '\xfb')),  // base64url alphabet
      safe::base64_encode(key).substr(0, 43),          // padding missing
      safe::base64_encode(key).substr(0, 43) + "==",   // wrong padding
      "",
  };
  for (const auto& text : bad) EXPECT_EQ(fail_text(seal(text)), "bad key") << text;
  EXPECT_EQ(gate_calls(), 0u);
  EXPECT_FALSE(fs::exists(key_file()));
  // White space around the text is fine.
  auto r = seal("  " + safe::base64_encode(key) + "\r\n");
  ASSERT_FALSE(is_fail(r)) << fail_text(r);
  EXPECT_EQ(value_of(unseal()), safe::base64_encode(key));
}

TEST_F(SafeKey, HelloSealMakesTheCredentialAndOpensAgain) {
  EXPECT_EQ(value_of(inv.call("safe_lock_kind", json::object())), "hello");
  EXPECT_EQ(value_of(inv.call("safe_sealed", json::object())), false);
  auto r = seal(safe::base64_encode(key));
  ASSERT_FALSE(is_fail(r)) << fail_text(r);
  EXPECT_TRUE(value_of(r).is_null());
  // The open failed first (no credential yet), then one was made.
  EXPECT_EQ(gate->calls, (std::vector<std::pair<std::string, bool>>{{"main", false}, {"main", true}}));
  EXPECT_EQ(value_of(inv.call("safe_sealed", json::object())), true);

  const json file = json::parse(slurp(key_file()));
  EXPECT_EQ(slurp(key_file()), file.dump());  // compact text
  EXPECT_EQ(file["kind"], "hello");
  EXPECT_EQ(safe::base64_decode(file["iv"].get<std::string>())->size(), 12u);
  EXPECT_EQ(safe::base64_decode(file["ct"].get<std::string>())->size(), 48u);
  EXPECT_FALSE(fs::exists(key_file().string() + ".part"));
  EXPECT_EQ(fs::status(key_file()).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

  // An outside AES-GCM opens it with the gate's key.
  spit(home / "wrap.bin", gate->credentials["main"]);
  EXPECT_EQ(open_with_python(home / "wrap.bin"), safe::base64_encode(key));

  gate->calls.clear();
  EXPECT_EQ(value_of(unseal()), safe::base64_encode(key));
  EXPECT_EQ(gate->calls, (std::vector<std::pair<std::string, bool>>{{"main", false}}));

  // Another person's key is sealed under their own credential and file.
  const std::string other = noise(32, 10);
  ASSERT_FALSE(is_fail(seal(safe::base64_encode(other), "p2")));
  EXPECT_TRUE(gate->credentials.count("p2"));
  EXPECT_EQ(value_of(unseal("p2")), safe::base64_encode(other));
  EXPECT_EQ(value_of(unseal("main")), safe::base64_encode(key));
  EXPECT_EQ(fail_text(unseal("p3")), "no key here");
}

TEST_F(SafeKey, CancellingASealLeavesTheOldKeyFile) {
  ASSERT_FALSE(is_fail(seal(safe::base64_encode(key))));
  const std::string before = slurp(key_file());
  gate->cancel = true;
  gate->calls.clear();
  EXPECT_EQ(fail_text(seal(safe::base64_encode(noise(32, 11)))), "Not now.");
  // A cancel is final: no new credential is made in its place.
  EXPECT_EQ(gate->calls, (std::vector<std::pair<std::string, bool>>{{"main", false}}));
  EXPECT_EQ(slurp(key_file()), before);
  EXPECT_FALSE(fs::exists(key_file().string() + ".part"));
  EXPECT_EQ(fail_text(unseal()), "Not now.");
  gate->cancel = false;
  EXPECT_EQ(value_of(unseal()), safe::base64_encode(key));

  // Cancelling the very first seal writes nothing at all.
  gate->cancel = true;
  gate->credentials.clear();
  EXPECT_EQ(fail_text(seal(safe::base64_encode(key), "p3")), "Not now.");
  EXPECT_FALSE(fs::exists(key_file("p3")));
}

TEST_F(SafeKey, KeyFilesThatDoNotOpen) {
  ASSERT_FALSE(is_fail(seal(safe::base64_encode(key))));
  const json good = json::parse(slurp(key_file()));
  auto with = [&](const char* field, const std::string& bytes) {
    json f = good;
    f[field] = safe::base64_encode(bytes);
    return f.dump();
  };
  std::string flipped = *safe::base64_decode(good["ct"].get<std::string>());
  flipped[5] ^= 0x01;
  std::string flipped_tag = *safe::base64_decode(good["ct"].get<std::string>());
  flipped_tag.back() ^= 0x80;

  struct Case {
    std::string text;
    std::string answer;
    bool asks_gate;
  };
  const std::vector<Case> cases = {
      {"{}", "bad key file", false},
      {R"({"kind":"other"})", "bad key file", false},
      {R"({"kind":5})", "bad key file", false},
      {"[1,2]", "bad key file", false},
      {"not json", "bad key file", false},
      {"", "bad key file", false},
      {with("iv", noise(16, 1)), "bad key file", true},  // found out only after the gate opened
      {with("ct", noise(10, 1)), "bad key file", true},  // too short to hold a tag
      {R"({"kind":"hello","iv":"AAAA====","ct":"AAAA"})", "bad key file", true},
      {R"({"kind":"hello"})", "bad key file", true},
      {with("ct", flipped), "That didn't open the safe.", true},
      {with("ct", flipped_tag), "That didn't open the safe.", true},
      {R"({"kind":"plain","ct":"%%%"})", "bad key file", false},
  };
  for (const auto& c : cases) {
    spit(key_file(), c.text);
    gate->calls.clear();
    EXPECT_EQ(fail_text(unseal()), c.answer) << c.text;
    EXPECT_EQ(gate_calls() > 0, c.asks_gate) << c.text;
  }
  // A file far larger than any key file is not read in.
  spit(key_file(), std::string(200000, ' ') + good.dump());
  EXPECT_EQ(fail_text(unseal()), "bad key file");
  fs::remove(key_file());
  EXPECT_EQ(fail_text(unseal()), "no key here");
  EXPECT_EQ(value_of(inv.call("safe_sealed", json::object())), false);

  // The gate's credential gone: said so, and no new one is made when opening.
  spit(key_file(), good.dump());
  gate->credentials.clear();
  gate->calls.clear();
  EXPECT_EQ(fail_text(unseal()), "This computer's lock for the safe is gone.");
  EXPECT_EQ(gate->calls, (std::vector<std::pair<std::string, bool>>{{"main", false}}));
}

// The real gate is the default: without a desktop to ask on, sealing uses the account's own
// protection.
TEST_F(SafeKey, WithoutADesktopTheRealGateIsNotUsed) {
  safe::use_gate({});
  const char* d = std::getenv("DISPLAY");
  const std::string display = d ? d : "";
  unsetenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  const std::string wayland = w ? w : "";
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(value_of(inv.call("safe_lock_kind", json::object())), "plain");
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  if (!wayland.empty()) setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
}

// A private session bus with its own unlocked gnome-keyring, as another account would have.
class PrivateKeyring {
 public:
  explicit PrivateKeyring(const fs::path& dir) {
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    FILE* p = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (!p) return;
    char line[512];
    if (fgets(line, sizeof line, p)) address_ = line;
    if (fgets(line, sizeof line, p)) pid_ = std::atoi(line);
    pclose(p);
    while (!address_.empty() && address_.back() == '\n') address_.pop_back();
    if (address_.empty() || pid_ <= 0) return;
    const std::string cmd = "printf quorins-test | env -u GNOME_KEYRING_CONTROL " + env() +
                            " HOME=" + quoted(dir.string()) + " XDG_DATA_HOME=" + quoted((dir / "data").string()) +
                            " XDG_RUNTIME_DIR=" + quoted((dir / "run").string()) +
                            " gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1";
    ok_ = std::system(cmd.c_str()) == 0;
  }
  ~PrivateKeyring() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);  // the keyring daemon leaves with its bus
  }
  bool ok() const { return ok_; }
  std::string env() const { return "DBUS_SESSION_BUS_ADDRESS=" + quoted(address_); }
  // What the keyring holds for the account, through secret-tool.
  std::string lookup(const std::string& account) const {
    return run(env() + " secret-tool lookup service Quorins account " + account + " 2>/dev/null");
  }

 private:
  std::string address_;
  pid_t pid_ = 0;
  bool ok_ = false;
};

// Keyring steps run in a fresh process each (GLib keeps its bus connection for the process's
// life): the test re-runs itself with QUORINS_SAFE_STEP and the bus to use, and the step writes
// down the command's answer.
class SafeKeyring : public SafeKey {
 protected:
  void SetUp() override {
    SafeKey::SetUp();
    gate->available = false;  // the account's own protection, not the gate
  }
  static const char* step() { return std::getenv("QUORINS_SAFE_STEP"); }

  // Runs the step "seal" or "unseal" for `label` in a child on the given bus; answers what the
  // command answered ("ok <json>" or "fail <text>").
  std::string run_step(const std::string& what, const std::string& bus_env, const std::string& label = "main") {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "no self";
    self[n] = 0;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path out = home / "step-answer.txt";
    fs::remove(out);
    const std::string cmd = "QUORINS_SAFE_STEP=" + what + " QUORINS_SAFE_LABEL=" + label +
                            " QUORINS_SAFE_KEY=" + safe::base64_encode(key) +
                            " QUORINS_SAFE_TEST_HOME=" + quoted(home.string()) + " " + bus_env + " " + quoted(self) +
                            " --gtest_filter=" + info->test_suite_name() + "." + info->name() + " >" +
                            quoted((home / "step.log").string()) + " 2>&1";
    if (std::system(cmd.c_str()) != 0) return "child failed: " + slurp(home / "step.log");
    return slurp(out);
  }
  // The child's side: one command, its answer written down.
  void answer_step() {
    const std::string label = std::getenv("QUORINS_SAFE_LABEL");
    shell::Reply r = std::string(step()) == "seal" ? seal(std::getenv("QUORINS_SAFE_KEY"), label) : unseal(label);
    spit(home / "step-answer.txt", is_fail(r) ? "fail " + fail_text(r) : "ok " + value_of(r).dump());
  }
};

TEST_F(SafeKeyring, PlainKeyFileOpensOnlyWithThisAccountsKeyring) {
  if (step()) return answer_step();
  PrivateKeyring mine(home / "keyring-a");
  ASSERT_TRUE(mine.ok());
  EXPECT_EQ(run_step("unseal", mine.env()), "fail no key here");
  ASSERT_EQ(run_step("seal", mine.env()), "ok null");
  const json file = json::parse(slurp(key_file()));
  EXPECT_EQ(file["kind"], "plain");
  EXPECT_EQ(file.size(), 2u);
  EXPECT_FALSE(fs::exists(key_file().string() + ".part"));

  // The wrapping key, recomputed outside the app: SHA-256 (openssl) of the label and the
  // keyring's master secret; then Python's AES-GCM opens the key file.
  const std::string hex = mine.lookup("safe-main");
  ASSERT_EQ(hex.size(), 64u) << hex;
  ASSERT_EQ(std::system(("/usr/bin/python3 -c \"import sys; sys.stdout.buffer.write(b'quorins-safe-wrap' + "
                         "bytes.fromhex('" + hex + "'))\" | openssl dgst -sha256 -binary > " +
                         quoted((home / "wrap.bin").string()))
                            .c_str()),
            0);
  EXPECT_EQ(open_with_python(home / "wrap.bin"), safe::base64_encode(key));

  EXPECT_EQ(run_step("unseal", mine.env()), "ok " + json(safe::base64_encode(key)).dump());
  // Sealing again keeps the master secret, so other files stay readable.
  ASSERT_EQ(run_step("seal", mine.env()), "ok null");
  EXPECT_EQ(mine.lookup("safe-main"), hex);

  // One flipped byte anywhere in the blob.
  const std::string good = slurp(key_file());
  std::string blob = *safe::base64_decode(file["ct"].get<std::string>());
  for (size_t at : {size_t(0), size_t(20), blob.size() - 1}) {
    std::string bad = blob;
    bad[at] ^= 0x04;
    spit(key_file(), json{{"kind", "plain"}, {"ct", safe::base64_encode(bad)}}.dump());
    EXPECT_EQ(run_step("unseal", mine.env()), "fail That didn't open the safe.") << at;
  }
  spit(key_file(), json{{"kind", "plain"}, {"ct", safe::base64_encode(blob.substr(0, 20))}}.dump());
  EXPECT_EQ(run_step("unseal", mine.env()), "fail That didn't open the safe.");

  // The same file under another account's keyring does not open, and opening makes nothing there.
  spit(key_file(), good);
  PrivateKeyring other(home / "keyring-b");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(run_step("unseal", other.env()), "fail That didn't open the safe.");
  EXPECT_EQ(other.lookup("safe-main"), "");
  EXPECT_EQ(run_step("unseal", mine.env()), "ok " + json(safe::base64_encode(key)).dump());
}

TEST_F(SafeKeyring, EachPersonHasTheirOwnMasterSecret) {
  if (step()) return answer_step();
  PrivateKeyring ring(home / "keyring");
  ASSERT_TRUE(ring.ok());
  ASSERT_EQ(run_step("seal", ring.env(), "main"), "ok null");
  ASSERT_EQ(run_step("seal", ring.env(), "p2"), "ok null");
  EXPECT_EQ(ring.lookup("safe-main").size(), 64u);
  EXPECT_EQ(ring.lookup("safe-p2").size(), 64u);
  EXPECT_NE(ring.lookup("safe-main"), ring.lookup("safe-p2"));
  // p2's file in main's folder does not open: it was wrapped under another secret.
  fs::copy_file(key_file("p2"), key_file("main"), fs::copy_options::overwrite_existing);
  EXPECT_EQ(run_step("unseal", ring.env(), "main"), "fail That didn't open the safe.");
  EXPECT_EQ(run_step("unseal", ring.env(), "p2"), "ok " + json(safe::base64_encode(key)).dump());
}

TEST_F(SafeKeyring, NoKeyringMeansNoSealAndNothingInTheClear) {
  if (step()) return answer_step();
  const std::string nobus = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorins-no-bus";
  EXPECT_EQ(run_step("seal", nobus), "fail I can't reach your keyring. Unlock it and try again.");
  EXPECT_FALSE(fs::exists(key_file()));
  EXPECT_FALSE(fs::exists(key_file().string() + ".part"));

  PrivateKeyring ring(home / "keyring");
  ASSERT_TRUE(ring.ok());
  ASSERT_EQ(run_step("seal", ring.env()), "ok null");
  EXPECT_EQ(run_step("unseal", nobus), "fail I can't reach your keyring. Unlock it and try again.");
  // The key itself is nowhere on disk.
  for (const auto& e : fs::recursive_directory_iterator(data()))
    if (e.is_regular_file()) {
      EXPECT_EQ(slurp(e.path()).find(key), std::string::npos) << e.path();
      EXPECT_EQ(slurp(e.path()).find(safe::base64_encode(key)), std::string::npos) << e.path();
    }
}

}  // namespace
