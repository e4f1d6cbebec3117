// The brain installer's fetch, check and unpack of one release archive from the fake HTTPS
// site, beside curl + sha256sum + tar doing the same to the same archive from the same site.
// Prints the best of a few rounds of each and their ratio.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "brains/install.h"

// Makes a temporary certificate authority, a site certificate and a release archive, has a Python
// child process serve the archive, and times two ways of installing it. The child prints its port
// as JSON on a pipe; the port and the authority's certificate go into BrainPlaces for the
// installer, and the tools get the same URL and certificate. Each round runs the installer first
// and the tools second, with old output removed before each clock starts. A failed round only
// leaves the loop, so the child is still stopped and the folder removed.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// Single quotes guard the path in the shell as long as it holds none itself, which is so for the
// folders made here.
std::string qt(const fs::path& p) { return "'" + p.string() + "'"; }

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int mib = argc > 1 ? std::atoi(argv[1]) : 256;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  // The default is relative, so it is found only when the bench starts in the folder that holds
  // tests.
  const std::string fakes = argc > 3 ? argv[3] : "tests/fakes";
  char tmpl[] = "/tmp/quorins-bench-brain-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  for (const char* d : {"run", "data", "stage/bin", "stage/lib", "base"}) fs::create_directories(root / d);
  fs::permissions(root / "run", fs::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  auto cleanup = [&] {
    std::error_code ec;
    fs::remove_all(root, ec);
  };

  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 ";
  if (sh("cd " + qt(root) + " && openssl req -x509" + ec + "-keyout ca.key -out ca.pem -subj /CN=bench-ca >/dev/null 2>&1"
         " && openssl req -x509" + ec + "-CA ca.pem -CAkey ca.key -keyout site.key -out site.pem -subj /CN=127.0.0.1"
         " -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "openssl could not make the certificates\n");
    cleanup();
    return 2;
  }
  std::ofstream(root / "stage/bin/ollama") << "#!/bin/sh\n";
  fs::permissions(root / "stage/bin/ollama", fs::perms::owner_all);
  const fs::path archive = root / "release.tgz";
  // Random bytes hardly compress, so the archive stays about mib MiB even after gzip.
  sh("head -c " + std::to_string(mib) + "M /dev/urandom > " + qt(root / "stage/lib/bulk.bin"));
  if (sh("tar -cf - -C " + qt(root / "stage") + " . | gzip -1 > " + qt(archive)) != 0) {
    cleanup();
    return 2;
  }

  // The site, on a free port.
  int out[2];
  if (::pipe(out) != 0) return 2;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<std::string> args = {"/usr/bin/python3", fakes + "/brain_site.py", "--cert", (root / "site.pem").string(),
                                   "--key", (root / "site.key").string(), "--archive", archive.string()};
  // The pointers lead into args, which must stay unchanged until the spawn; the closing null marks
  // the end of the list.
  std::vector<char*> a;
  for (auto& s : args) a.push_back(s.data());
  a.push_back(nullptr);
  pid_t site = -1;
  if (posix_spawn(&site, a[0], &fa, nullptr, a.data(), environ) != 0) return 2;
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  std::string line;
  char ch;
  // The 30 seconds apply to each byte, not to the whole line. Reading single bytes leaves whatever
  // follows the newline for the drain thread.
  pollfd p{out[0], POLLIN, 0};
  while (::poll(&p, 1, 30000) == 1 && ::read(out[0], &ch, 1) == 1 && ch != '\n') line.push_back(ch);
  const int port = nlohmann::json::parse(line, nullptr, false).value("port", 0);
  // The site logs every request on this pipe; keep it drained.
  std::thread([fd = out[0]] {
    char buf[4096];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
  }).detach();
  if (port == 0) {
    std::fprintf(stderr, "the fake site did not start\n");
    ::kill(site, SIGTERM);
    cleanup();
    return 2;
  }

  q::brains::BrainPlaces places;
  places.base = "https://127.0.0.1:" + std::to_string(port);
  places.ca_file = (root / "ca.pem").string();
  places.data_folder = root / "data";
  const std::string url = q::brains::brain_archive_url(places);

  double ours = 1e9, theirs = 1e9;
  int failures = 0;
  for (int r = 0; r < rounds; ++r) {
    std::error_code e;
    fs::remove_all(root / "data" / "brain", e);
    auto t = Clock::now();
    auto fetched = q::brains::download_release(places, [] { return false; }, [](uint64_t, uint64_t) {});
    // err keeps the first failure and holds back the later steps, so fetched.file is dereferenced
    // only when the download succeeded.
    std::optional<std::string> err = fetched.file ? std::nullopt : std::optional<std::string>(fetched.error);
    if (!err) err = q::brains::check_release(places, *fetched.file);
    if (!err) err = q::brains::set_up_release(*fetched.file, root / "data");
    // The file is let go before the clock is read, just as the rm -f of the tools falls inside
    // their time.
    fetched.file.reset();
    if (err) {
      std::fprintf(stderr, "install failed: %s\n", err->c_str());
      ++failures;
      break;
    }
    ours = std::min(ours, seconds_since(t));

    fs::remove_all(root / "base", e);
    fs::create_directories(root / "base" / "out");
    const fs::path file = root / "run" / "base.tgz";
    t = Clock::now();
    // With -f an HTTP error makes curl fail, and --noproxy keeps proxy settings from taking the
    // request off loopback. The output of sha256sum is discarded; it runs for its cost.
    const int rc = sh("curl -sSf --noproxy '*' --cacert " + qt(root / "ca.pem") + " -o " + qt(file) + " '" + url + "'" +
                      " && curl -sSf --noproxy '*' --cacert " + qt(root / "ca.pem") + " -o " + qt(root / "base/sum") + " '" +
                      url + ".sha256'" + " && sha256sum " + qt(file) + " >/dev/null && tar -xzf " + qt(file) + " -C " +
                      qt(root / "base/out") + " && rm -f " + qt(file));
    if (rc != 0) {
      std::fprintf(stderr, "the baseline failed\n");
      ++failures;
      break;
    }
    theirs = std::min(theirs, seconds_since(t));
  }
  ::kill(site, SIGTERM);
  ::waitpid(site, nullptr, 0);
  cleanup();
  if (failures) return 1;
  std::printf("brain release %d MiB (download over HTTPS + digest + unpack), best of %d:\n", mib, rounds);
  std::printf("  installer                %.3f s\n", ours);
  std::printf("  curl + sha256sum + tar   %.3f s\n", theirs);
  // Below 1 the installer is the faster one: 1.5 s against 2.0 s prints 0.75.
  std::printf("  ratio installer / tools  %.2f\n", ours / theirs);
  return 0;
}
