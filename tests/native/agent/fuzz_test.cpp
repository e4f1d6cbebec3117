// Random request lines for the agent channel: kept corpus cases (with this run's key), mutated,
// first through the request reader alone, then over real connections to the running channel.
#include <gtest/gtest.h>

#include <cstdio>

#include "channel_env.h"
#include "common/text.h"
#include "support/fuzz.h"

namespace {

using nlohmann::json;
using q::agent::Request;
using q::test::ChannelEnv;
using Kind = Request::Kind;

std::vector<std::string> corpus_with_key(const std::string& key) {
  auto corpus = q::test::load_corpus("agent");
  for (auto& c : corpus)
    for (size_t at; (at = c.find("@KEY@")) != std::string::npos;) c.replace(at, 5, key);
  return corpus;
}

// What the channel must make of a line, by rules that do not depend on how it is parsed.
void check(const std::string& line, const Request& r, const std::string& key) {
  const bool utf8 = q::utf8_valid(line) == line;
  ASSERT_EQ(r.kind == Kind::Drop, !utf8);
  if (line.find('\0') != std::string::npos) {
    ASSERT_TRUE(r.kind == Kind::NotAllowed || r.kind == Kind::TooDeep || !utf8);
  }
  if (r.kind == Kind::Here || r.kind == Kind::Meet || r.kind == Kind::Page) {
    ASSERT_NE(line.find(key), std::string::npos);
    // Whatever is let through can be written back out (to the page) without harm.
    const std::string event = json{{"args", r.args}, {"cmd", r.cmd}, {"id", 1}}.dump();
    ASSERT_FALSE(event.empty());
    ASSERT_EQ(r.kind == Kind::Here, r.cmd == "here");
    ASSERT_EQ(r.kind == Kind::Meet, r.cmd == "meet");
  }
}

TEST(AgentFuzz, RequestReader) {
  const std::string key(32, 'a');
  q::test::Fuzzer fuzz(corpus_with_key(key));
  SCOPED_TRACE("QUORINS_FUZZ_SEED=" + std::to_string(fuzz.seed()));
  while (fuzz.more()) {
    const std::string line = fuzz.next().substr(0, q::agent::kMaxRequestBytes);
    check(line, q::agent::read_request(line, key), key);
    if (HasFatalFailure()) return;
  }
  std::printf("%zu rounds, seed %llu\n", fuzz.rounds(), static_cast<unsigned long long>(fuzz.seed()));
}

// The same lines over sockets: every connection gets the reply its line calls for (or is
// closed without one when it was not UTF-8), requests for the page are dropped as their client
// goes, and the channel still answers afterwards.
TEST(AgentFuzz, OverConnections) {
  auto& env = ChannelEnv::get();
  q::test::Fuzzer fuzz(corpus_with_key(env.key));
  SCOPED_TRACE("QUORINS_FUZZ_SEED=" + std::to_string(fuzz.seed()));
  while (fuzz.more()) {
    std::string line = fuzz.next().substr(0, 60000);
    const size_t nl = line.find('\n');
    if (nl != std::string::npos) line.resize(nl + 1);
    Request r = q::agent::read_request(line, env.key);
    // Only a line break lets the channel see a waiting client go.
    if (r.kind == Kind::Page && nl == std::string::npos) {
      line += "\n";
      r = q::agent::read_request(line, env.key);
    }
    q::test::Client c(env.port);
    ASSERT_GE(c.fd, 0);
    c.send(line);
    if (nl == std::string::npos) c.end_sending();
    if (r.kind == Kind::Page) continue;  // hangs up at once
    const auto reply = c.read_all();
    switch (r.kind) {
      case Kind::Drop:
        EXPECT_FALSE(reply) << line.substr(0, 100);
        break;
      case Kind::NotAllowed:
        EXPECT_EQ(reply.value_or(""), "{\"error\":\"Not allowed.\"}\n") << line.substr(0, 100);
        break;
      case Kind::TooDeep:
        EXPECT_EQ(json::parse(reply.value_or(""), nullptr, false), json({{"error", q::agent::kTooDeep}}));
        break;
      default:
        EXPECT_EQ(reply.value_or(""), "{\"ok\":true}\n") << line.substr(0, 100);
        break;
    }
  }
  // Still answering. Asked first: the channel may still be reading the last lines, and one for the
  // page takes the pending lock, which must not be held here meanwhile.
  EXPECT_EQ(q::test::Client(env.port).ask(env.request("here", json::object())), json({{"ok", true}}));
  auto& pending = env.inv->states.get<q::agent::Pending>();
  bool empty = false;
  for (int i = 0; i < 3000 && !empty; ++i) {
    {
      std::lock_guard lk(pending.mu);
      empty = pending.waiting.empty();
    }
    if (!empty) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(empty);
  env.app().take_events();
  std::printf("%zu rounds, seed %llu\n", fuzz.rounds(), static_cast<unsigned long long>(fuzz.seed()));
}

}  // namespace
