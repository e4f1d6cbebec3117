// Item store throughput through the commands as the pages call them (writes in 65,552-byte
// pieces, reads in 1 MiB steps), beside AES-256-GCM of `openssl speed` in the same run: the
// ratio tells whether the store or the pages' encryption sets the pace.
// Usage: bench_safe [scratch folder]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "safe/safe.h"
#include "support/fake_app.h"

using namespace q;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// QUORINS_BENCH_QUICK: a small item and one run, to show the benchmark still works.
const bool kQuick = std::getenv("QUORINS_BENCH_QUICK") != nullptr;
const size_t kItem = kQuick ? 1048576 : 64 * 1048576;
constexpr size_t kPiece = 65552;
const int kReps = kQuick ? 1 : 5;
const std::string kId = "bench-item-000000000000";

double median_seconds(const std::function<void()>& fn) {
  std::vector<double> t;
  for (int i = 0; i < kReps; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Calls a command as the shell does, taking its answer by move (no copy of the bytes).
shell::Reply invoke(test::Invoker& inv, shell::Call c) {
  c.ctx = {&inv.app, &inv.states};
  shell::Reply out = json(nullptr);
  inv.dispatcher.handle(std::move(c), [&](shell::Reply r) { out = std::move(r); });
  return out;
}

shell::Call json_call(const char* name, json args) {
  shell::Call c;
  c.name = name;
  c.args = std::move(args);
  c.label = "main";
  return c;
}

shell::Call bytes_call(const char* name, std::string body, std::map<std::string, std::string> headers) {
  shell::Call c;
  c.name = name;
  c.is_bytes = true;
  c.body = std::move(body);
  c.headers = std::move(headers);
  c.label = "main";
  return c;
}

void must(const shell::Reply& r, const char* what) {
  if (std::holds_alternative<shell::Fail>(r)) {
    std::fprintf(stderr, "%s failed: %s\n", what, std::get<shell::Fail>(r).text.c_str());
    std::exit(1);
  }
}

// Bytes per second of AES-256-GCM on pieces of the same size, as openssl measures it.
double openssl_gcm() {
  char cmd[128];
  std::snprintf(cmd, sizeof cmd, "openssl speed -mr -seconds %d -bytes 65552 -evp aes-256-gcm 2>/dev/null", kQuick ? 1 : 2);
  FILE* p = popen(cmd, "r");
  if (!p) return 0;
  char line[512];
  double v = 0;
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    if (s.rfind("+F:", 0) == 0) v = std::stod(s.substr(s.rfind(':') + 1));
  }
  pclose(p);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path scratch = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  fs::create_directories(scratch);
  std::string tmpl = (scratch / "quorins-bench-safe-XXXXXX").string();
  const fs::path home = mkdtemp(tmpl.data());
  setenv("XDG_DATA_HOME", home.c_str(), 1);

  test::Invoker inv;
  safe::register_safe_commands(inv.dispatcher);
  std::mt19937 rng(1);
  std::string bytes(kItem, '\0');
  for (auto& c : bytes) c = static_cast<char>(rng());

  const double write_s = median_seconds([&] {
    must(inv.call("safe_part_open", {{"id", kId}}), "open");
    must(inv.call("safe_part_cut", {{"id", kId}, {"len", 0}}), "cut");
    for (size_t at = 0; at < bytes.size(); at += kPiece)
      must(invoke(inv, bytes_call("safe_part_write", bytes.substr(at, kPiece), {{"id", kId}, {"at", std::to_string(at)}})),
           "write");
    must(inv.call("safe_part_done", {{"id", kId}}), "done");
  });
  size_t got = 0;
  const double read_s = median_seconds([&] {
    got = 0;
    for (;;) {
      auto r = invoke(inv, json_call("safe_read", {{"id", kId}, {"at", got}, {"len", safe::kMaxRead}}));
      must(r, "read");
      const size_t n = std::get<shell::Bytes>(r).data.size();
      if (n == 0) break;
      got += n;
    }
  });
  if (got != kItem) {
    std::fprintf(stderr, "read %zu of %zu bytes\n", got, kItem);
    return 1;
  }
  const double gcm = openssl_gcm() / 1e6;
  const double write_mb = kItem / write_s / 1e6, read_mb = kItem / read_s / 1e6;
  std::printf("safe item write (65552-byte pieces): %8.1f MB/s\n", write_mb);
  std::printf("safe item read  (1 MiB steps):       %8.1f MB/s\n", read_mb);
  std::printf("openssl speed aes-256-gcm (65552):   %8.1f MB/s\n", gcm);
  if (gcm > 0) {
    std::printf("ratio write / aes-256-gcm: %.2f\n", write_mb / gcm);
    std::printf("ratio read  / aes-256-gcm: %.2f\n", read_mb / gcm);
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
