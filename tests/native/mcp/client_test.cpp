/*
 * Tests the client that passes tool calls to the running app over a loopback socket. A small
 * server thread plays the app, and the agent file under a temporary HOME tells the client its port
 * and key. Most tests publish that file, call run_tool or call_app, then compare the result and
 * the requests the server recorded. Others leave the file missing, stale or malformed to see when
 * the app is started and when the call simply fails. The voice clip tests add checks on the path
 * and the saved file.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "mcp/client.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace q::mcp;

namespace {

// The app's side of the channel, as far as these tests need it: one request line in, the
// handler's bytes out, then the connection closes. "hang" keeps it open without answering,
// "reset" resets it.
class StandIn {
 public:
  explicit StandIn(std::function<std::string(const json&)> handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the system picks a free one at bind; getsockname then reads it back
    // for port_.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 16);
    // The socket already listens at this point, so a client can connect as soon as the constructor
    // returns, even before the thread reaches accept. Starting the thread in the body also means
    // the members declared after thread_ are already built.
    thread_ = std::thread([this] { serve(); });
  }
  ~StandIn() {
    // The order matters: the flag is set first, so that when shutdown wakes the blocked accept
    // with an error, serve() sees it and returns. The descriptors are closed only after the join,
    // when the thread can no longer use them.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    for (int c : hung_) ::close(c);
  }
  int port() const { return port_; }
  // Returns a copy taken under the lock, so callers can inspect it while the thread goes on
  // serving.
  std::vector<json> requests() {
    std::lock_guard lk(mu_);
    return requests_;
  }
  // Call it after SetUp has set HOME, because the file's path depends on it. A later call replaces
  // the earlier file, which is how each case points the client at its own server.
  void publish(const std::string& key = "00112233445566778899aabbccddeeff") {
    write_agent_json(json{{"key", key}, {"port", port_}}.dump());
  }
  static void write_agent_json(const std::string& text) {
    const fs::path p = *agent_file_path();
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

 private:
  void serve() {
    for (;;) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        // An accept error ends the loop only during destruction; otherwise it is tried again.
        if (stop_) return;
        continue;
      }
      std::string line;
      char ch;
      while (::recv(c, &ch, 1, 0) == 1 && ch != '\n') line += ch;
      // Parsing without exceptions turns bad input into a discarded value, which is still
      // recorded, instead of ending the thread with a throw.
      const json req = json::parse(line, nullptr, false);
      {
        std::lock_guard lk(mu_);
        // Recorded before the handler runs and anything is sent, so a test that has its answer
        // will find the request in requests().
        requests_.push_back(req);
      }
      const std::string out = handler_(req);
      if (out == "hang") {
        // Keeping the descriptor open is what makes the client wait; closing it would look like an
        // end of input.
        hung_.push_back(c);
        continue;
      }
      if (out == "reset") {
        // Lingering switched on with a time of zero makes close send a reset instead of an orderly
        // end.
        const linger now{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        ::close(c);
        continue;
      }
      ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  std::function<std::string(const json&)> handler_;
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<json> requests_;
  // Used by the server thread alone until the join, and by the destructor after it, so it needs no
  // lock.
  std::vector<int> hung_;
};

// Gives each test an empty home, so no agent file exists until the test writes one.
class Client : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quorins-mcp-test.XXXXXX";
    home_ = ::mkdtemp(tmpl);
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(home_); }
  // A starter that must never run: the app is up or the call fails before it.
  static AppStarter never() {
    return [] {
      ADD_FAILURE() << "the app was started";
      // A returned text counts as a failed start, so the call ends with an error result instead of
      // waiting for an app.
      return std::optional<std::string>("no");
    };
  }
  fs::path home_;
};

std::string result_text(const json& r) { return r["content"][0]["text"]; }

}  // namespace

TEST_F(Client, RepliesBecomeToolResults) {
  // An "error" wins over "text", and a reply with no usable text, even an array, becomes "Done.".
  // Only the first line counts, and its line break may be missing. A blank line is an odd answer,
  // while no bytes at all, or bytes that aren't valid UTF-8, count as no answer.
  struct Case {
    std::string reply;  // raw bytes the app sends
    std::string text;
    bool error;
  } cases[] = {
      {"{\"text\":\"Pip said it.\"}\n", "Pip said it.", false},
      {"{\"ok\":true}\n", "Done.", false},
      {"{\"text\":5}\n", "Done.", false},
      {"[1,2]\n", "Done.", false},
      {"{\"error\":\"Agents are off.\",\"text\":\"ignored\"}\n", "Agents are off.", true},
      {"{\"text\":\"no line break\"}", "no line break", false},
      {"{\"text\":\"first\"}\n{\"text\":\"second\"}\n", "first", false},
      {"not json\n", "Quorins sent something odd back.", true},
      {"\n", "Quorins sent something odd back.", true},
      {"", "Quorins closed before answering.", true},
      {"{\"text\":\"\xff\"}\n", "Quorins closed before answering.", true},
  };
  for (const auto& c : cases) {
    StandIn app([&](const json&) { return c.reply; });
    app.publish("k3y");
    const json r = run_tool({{"name", "say"}, {"arguments", {{"text", "hi"}, {"_client", "T"}}}}, never());
    EXPECT_EQ(r.dump().substr(0, 12), "{\"content\":[");
    EXPECT_EQ(result_text(r), c.text) << c.reply;
    EXPECT_EQ(r["isError"], c.error) << c.reply;
    const auto reqs = app.requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The whole request is compared: the arguments pass through with "_client" included, and the
    // key is the one from the file.
    EXPECT_EQ(reqs[0].dump(), R"({"args":{"_client":"T","text":"hi"},"cmd":"say","key":"k3y"})");
  }
}

TEST_F(Client, RequestCarriesTheFileKeyAsItStands) {
  StandIn app([](const json&) { return "{\"ok\":true}\n"; });
  // An odd key is copied, not judged; a missing one goes as null; arguments go whatever they are.
  StandIn::write_agent_json(json{{"port", app.port()}, {"key", 12}}.dump());
  EXPECT_EQ(call_app("status", 5).kind, AppOutcome::Reply);
  StandIn::write_agent_json(json{{"port", app.port()}}.dump());
  EXPECT_EQ(call_app("here", json::object()).kind, AppOutcome::Reply);
  const auto reqs = app.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].dump(), R"({"args":5,"cmd":"status","key":12})");
  EXPECT_EQ(reqs[1].dump(), R"({"args":{},"cmd":"here","key":null})");
}

TEST_F(Client, UnusableAgentFileIsNotReachable) {
  StandIn app([](const json&) { return "{\"ok\":true}\n"; });
  const std::string p = std::to_string(app.port());
  // The port is what fails here: it is missing, a string, negative, above 65535, a fraction, or
  // not inside an object. The missing key is not the reason, since the test above delivers a
  // request without one.
  for (const std::string& text : std::vector<std::string>{"{\"key\":\"k\"}", "{\"port\":\"" + p + "\"}", "{\"port\":-1}",
                                  "{\"port\":65536}", "{\"port\":" + p + ".0}", "[" + p + "]", "port " + p, ""}) {
    StandIn::write_agent_json(text);
    EXPECT_EQ(call_app("say", json::object()).kind, AppOutcome::NotReachable) << text;
  }
  // The file goes before HOME is unset, because its path can't be worked out afterwards.
  fs::remove(*agent_file_path());
  EXPECT_EQ(call_app("say", json::object()).kind, AppOutcome::NotReachable);
  ::unsetenv("HOME");
  EXPECT_EQ(call_app("say", json::object()).kind, AppOutcome::NotReachable);
  // The server was listening all along, so an empty list shows that no attempt connected.
  EXPECT_TRUE(app.requests().empty());
}

TEST_F(Client, StaleFileStartsTheAppOnceThenDelivers) {
  // A port nobody listens on any more, as a closed app leaves it behind.
  int stale_port;
  {
    // Leaving the block closes the listening socket, so connecting to its port is then refused.
    StandIn gone([](const json&) { return ""; });
    stale_port = gone.port();
  }
  StandIn::write_agent_json(json{{"key", "old"}, {"port", stale_port}}.dump());
  EXPECT_EQ(call_app("say", json::object()).kind, AppOutcome::NotReachable);

  // Declared outside the starter so the server outlives it and can still be asked for its requests
  // below.
  std::unique_ptr<StandIn> app;
  int starts = 0;
  const json r = run_tool({{"name", "say"}, {"arguments", {{"text", "hi"}}}}, [&] {
    ++starts;
    // The app comes up a little later, as a real start does.
    app = std::make_unique<StandIn>([](const json&) { return "{\"text\":\"Pip said it.\"}\n"; });
    // The port is copied because this detached thread runs on after the starter has returned. The
    // 600 ms delay means run_tool still finds the old file at first and has to keep looking.
    std::thread([port = app->port()] {
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      StandIn::write_agent_json(json{{"key", "new"}, {"port", port}}.dump());
    }).detach();
    // An empty optional means the start went well; a text would be the error to show.
    return std::optional<std::string>();
  });
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(result_text(r), "Pip said it.");
  EXPECT_EQ(r["isError"], false);
  // The new key proves that the file was read again after the start.
  EXPECT_EQ(app->requests().at(0)["key"], "new");
}

TEST_F(Client, StartFailureIsTheResult) {
  // The fresh home has no agent file, so the call gets as far as the starter, whose text becomes
  // the error result.
  const json r = run_tool({{"name", "say"}}, [] { return std::optional<std::string>("Couldn't start Quorins."); });
  EXPECT_EQ(result_text(r), "Couldn't start Quorins.");
  EXPECT_EQ(r["isError"], true);
}

// Long arguments get a plain refusal and never a second app: refused before the channel is
// looked for, and a connection reset once made is a failed call, not an app to start.
TEST_F(Client, TooLongOrResetNeverStartsTheApp) {
  // 4 << 20 is 4,194,304 characters of text before the rest of the request is counted.
  const json huge = {{"name", "say"}, {"arguments", {{"text", std::string(4 << 20, 'x')}, {"_client", "T"}}}};
  // No agent file exists yet, so without the early length check this call would reach never() and
  // fail the test.
  json r = run_tool(huge, never());
  EXPECT_EQ(result_text(r), "That request is too long.");
  EXPECT_EQ(r["isError"], true);
  {
    StandIn app([](const json&) { return "{\"ok\":true}\n"; });
    app.publish();
    r = run_tool(huge, never());
    EXPECT_EQ(result_text(r), "That request is too long.");
    EXPECT_TRUE(app.requests().empty());
  }
  // This server reads the request before it resets, so the connection was made and the call must
  // not be taken for an app that isn't running.
  StandIn resets([](const json&) { return "reset"; });
  resets.publish();
  r = run_tool({{"name", "say"}, {"arguments", {{"text", "hi"}}}}, never());
  EXPECT_EQ(result_text(r), "Quorins closed before answering.");
  EXPECT_EQ(r["isError"], true);
}

TEST_F(Client, HereGivesUpOnASilentApp) {
  StandIn app([](const json&) { return "hang"; });
  app.publish();
  // The server neither answers nor closes, so this returns only because call_app itself stops
  // waiting.
  const AppOutcome out = call_app("here", json::object());
  EXPECT_EQ(out.kind, AppOutcome::Failed);
  EXPECT_EQ(out.text, "Quorins closed before answering.");
}

TEST_F(Client, VoiceClipChecksThePathFirst) {
  const fs::path dir = home_ / "clips";
  fs::create_directories(dir);
  std::ofstream(dir / "taken.mp3") << "old";
  // The link's target doesn't exist, so a check that follows links would call the name free; the
  // table expects it to count as taken.
  fs::create_symlink(dir / "nowhere.mp3", dir / "dangling.mp3");
  // The path is a json value so that rows can pass a number, or null to leave the argument out. A
  // file used as a folder, as in taken.mp3/clip.mp3, gets the missing-folder answer, and a bare
  // ".mp3" doesn't count as having the ending.
  struct Case {
    json path;
    bool overwrite;
    std::string text;
  } cases[] = {
      {"clip.mp3", false, "path must be the full path of the file."},
      {"  ", false, "path must be the full path of the file."},
      {5, false, "path must be the full path of the file."},
      {nullptr, false, "path must be the full path of the file."},
      {(dir / "clip.wav").string(), false, "path must end in .mp3."},
      {(dir / "clip.mp3.txt").string(), false, "path must end in .mp3."},
      {(dir / ".mp3").string(), false, "path must end in .mp3."},
      {(dir / "clip.mp3/").string(), false, "path must end in .mp3."},
      {(dir / "missing" / "clip.mp3").string(), false, "The folder for that path doesn't exist."},
      {(dir / "taken.mp3" / "clip.mp3").string(), false, "The folder for that path doesn't exist."},
      {(dir / "taken.mp3").string(), false, "That file is already there. Pick another name, or pass overwrite: true."},
      {(dir / "dangling.mp3").string(), false, "That file is already there. Pick another name, or pass overwrite: true."},
  };
  for (const auto& c : cases) {
    json args = {{"bot", "pip"}, {"text", "hi"}};
    if (!c.path.is_null()) args["path"] = c.path;
    if (c.overwrite) args["overwrite"] = true;
    // No agent file is published here, so a path that slipped past the checks would reach never()
    // and be noticed.
    const json r = run_tool({{"name", "voice_clip"}, {"arguments", args}}, never());
    EXPECT_EQ(result_text(r), c.text) << c.path;
    EXPECT_EQ(r["isError"], true);
  }
  // "overwrite" must be true itself, not merely truthy.
  const json r = run_tool({{"name", "voice_clip"},
                           {"arguments", {{"path", (dir / "taken.mp3").string()}, {"overwrite", "yes"}}}},
                          never());
  EXPECT_EQ(result_text(r), "That file is already there. Pick another name, or pass overwrite: true.");
}

TEST_F(Client, VoiceClipSavesTheSound) {
  const fs::path dir = home_ / "clips";
  fs::create_directories(dir);
  // The handler reads this by reference on the server thread. Each case sets it before its call,
  // so the reply carries that case's sound.
  std::string audio;  // what the app sends back in "audio"
  StandIn app([&](const json&) { return json{{"audio", audio}, {"text", "Pip's voice."}}.dump() + "\n"; });
  app.publish();
  // 1364 characters plus "QQ==" make 1368, or 342 groups of four: 1026 bytes less two for padding
  // is 1024. "QUE=" has one padding sign, so it gives 1025. The fourth row needs the file the
  // first one saved, to show that it is replaced. An empty bytes field skips the content check.
  struct Case {
    std::string audio;
    std::string name;
    bool overwrite;
    std::string text;
    std::string bytes;
  } cases[] = {
      {"QQ==", "one.MP3", false, "Saved {} (1 KB). Pip's voice.", "A"},
      {std::string(1364, 'Q') + "QQ==", "k.mp3", false, "Saved {} (1 KB). Pip's voice.", ""},
      {std::string(1364, 'Q') + "QUE=", "k2.mp3", false, "Saved {} (2 KB). Pip's voice.", ""},
      {"QUJD", "one.MP3", true, "Saved {} (1 KB). Pip's voice.", "ABC"},
      {"", "empty.mp3", false, "Quorins Voice sent back no sound.", ""},
      {"QQ=", "bad.mp3", false, "Quorins sent the sound back wrong.", ""},
      {"Q!==", "bad.mp3", false, "Quorins sent the sound back wrong.", ""},
  };
  for (const auto& c : cases) {
    audio = c.audio;
    const std::string path = (dir / c.name).string();
    const json r = run_tool(
        {{"name", "voice_clip"},
         {"arguments", {{"bot", "pip"}, {"text", "hi"}, {"path", "  " + path + "\n"}, {"overwrite", c.overwrite}}}},
        never());
    std::string want = c.text;
    if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, path);
    EXPECT_EQ(result_text(r), want) << c.audio.size();
    // rfind from position 0 is a prefix test: a result is an error exactly when its text doesn't
    // start with "Saved ".
    EXPECT_EQ(r["isError"], want.rfind("Saved ", 0) != 0);
    if (!c.bytes.empty()) {
      std::ifstream in(path, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.bytes);
    }
  }
  // 1025 bytes make 2 KB; the sizes above were 1 byte and 1024.
  EXPECT_EQ(fs::file_size(dir / "k.mp3"), 1024u);
  EXPECT_EQ(fs::file_size(dir / "k2.mp3"), 1025u);
  EXPECT_FALSE(fs::exists(dir / "empty.mp3"));
  // The arguments reach the app unchanged, untrimmed path included.
  EXPECT_EQ(app.requests().at(0)["args"]["path"], "  " + (dir / "one.MP3").string() + "\n");
}

TEST_F(Client, VoiceClipErrorFromTheApp) {
  // The reply also holds valid audio, to show that an error is reported and nothing is written.
  StandIn app([](const json&) { return "{\"error\":\"Sign in first.\",\"audio\":\"QQ==\"}\n"; });
  app.publish();
  const std::string path = (home_ / "x.mp3").string();
  const json r = run_tool({{"name", "voice_clip"}, {"arguments", {{"path", path}}}}, never());
  EXPECT_EQ(result_text(r), "Sign in first.");
  EXPECT_FALSE(fs::exists(path));
}

TEST(Base64, Table) {
  // Empty input decodes to an empty string, not a failure, which keeps "no sound" apart from "sent
  // wrong" above. "QR==" is refused because R is 17, binary 010001, and its last four bits, which
  // the padding leaves over, aren't zero; Q is 16 and passes. Missing padding, inner spaces and
  // the "-" and "_" alphabet are refused too.
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"", std::string()},
      {"QQ==", std::string("A")},
      {"QUI=", std::string("AB")},
      {"QUJD", std::string("ABC")},
      {"AP8=", std::string("\x00\xff", 2)},
      {"+/+/", std::string("\xfb\xff\xbf")},
      {"QQ", std::nullopt},
      {"QR==", std::nullopt},
      {"QQ=A", std::nullopt},
      {"Q===", std::nullopt},
      {"QQ==QUJD", std::nullopt},
      {"QU JD", std::nullopt},
      {"-_-_", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64(c.in), c.out) << c.in;
}
