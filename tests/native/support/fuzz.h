// A seeded input generator for the readers of outside bytes: kept corpus files mutated at
// random for a bounded time. QUORINS_FUZZ_SECONDS sets the time (default 2), QUORINS_FUZZ_SEED
// replays a run; the seed in use is printed by the test that fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace q::test {

inline std::vector<std::string> load_corpus(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(std::string(QUORINS_SOURCE_DIR) + "/tests/native/corpus/" + folder)) {
    std::ifstream f(e.path(), std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  return out;
}

class Fuzzer {
 public:
  explicit Fuzzer(std::vector<std::string> corpus) : corpus_(std::move(corpus)) {
    const char* s = std::getenv("QUORINS_FUZZ_SEED");
    seed_ = s ? std::strtoull(s, nullptr, 10) : std::random_device{}() * 0x100000001ull + std::random_device{}();
    rng_.seed(seed_);
    const char* t = std::getenv("QUORINS_FUZZ_SECONDS");
    until_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(t ? std::atol(t) * 1000 : 2000);
  }

  uint64_t seed() const { return seed_; }
  // True until the time is up; counts the rounds.
  bool more() {
    ++rounds_;
    return std::chrono::steady_clock::now() < until_;
  }
  size_t rounds() const { return rounds_; }
  size_t below(size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng_) : 0; }

  // A corpus entry with one to four random changes.
  std::string next() {
    std::string s = corpus_[below(corpus_.size())];
    const size_t changes = 1 + below(4);
    for (size_t i = 0; i < changes; ++i) mutate(s);
    return s;
  }

 private:
  char any_byte() {
    static const char kTricky[] = {'\0', '\n', '\r', '"', '\\', '[', ']', '{', '}', ',', ':', '\xff', '\xc3', '\x80', ' '};
    return below(2) ? kTricky[below(sizeof kTricky)] : static_cast<char>(below(256));
  }
  void mutate(std::string& s) {
    const size_t at = below(s.size() + 1);
    switch (below(8)) {
      case 0:  // change a byte
        if (!s.empty()) s[below(s.size())] = any_byte();
        break;
      case 1:  // insert bytes
        s.insert(at, 1 + below(4), any_byte());
        break;
      case 2:  // delete a stretch
        if (at < s.size()) s.erase(at, 1 + below(std::min<size_t>(s.size() - at, 64)));
        break;
      case 3: {  // repeat a stretch
        const size_t len = std::min<size_t>(s.size() - std::min(at, s.size()), 1 + below(64));
        s.insert(at, s.substr(at, len));
        break;
      }
      case 4:  // cut short
        s.resize(at);
        break;
      case 5: {  // splice in part of another entry
        const std::string& o = corpus_[below(corpus_.size())];
        const size_t from = below(o.size() + 1);
        s.insert(at, o.substr(from, below(o.size() - from + 1)));
        break;
      }
      case 6: {  // nesting around the limit
        const size_t depth = below(3) == 0 ? 900 + below(200) : below(2000);
        s.insert(at, std::string(depth, below(2) ? '[' : '{'));
        break;
      }
      default:  // a long run
        s.insert(at, std::string(below(70000), below(2) ? 'x' : '\n'));
        break;
    }
  }

  std::vector<std::string> corpus_;
  std::mt19937_64 rng_;
  uint64_t seed_ = 0;
  size_t rounds_ = 0;
  std::chrono::steady_clock::time_point until_;
};

}  // namespace q::test
