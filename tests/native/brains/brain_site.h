// The brain installer's world for a test: a throw-away CA and site certificate (openssl req),
// release archives built from a folder with tar (or crafted with Python's tarfile for unsafe
// ones), the fake release site (tests/fakes/brain_site.py) over HTTPS, and private app folders.
// The archive's bin/ollama runs tests/fakes/model_server.py on 11434 and writes its pid and
// environment beside the test, so the test ends it. Use inside the private network only.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "brains_env.h"
#include "support/fake_site.h"

namespace q::test {

class BrainWorld {
 public:
  BrainWorld() {
    char tmpl[] = "/tmp/quorins-brain-XXXXXX";
    root = ::mkdtemp(tmpl);
    for (const char* d : {"home", "data", "run", "stage/bin", "stage/lib"}) fs::create_directories(root / d);
    fs::permissions(root / "run", fs::perms::owner_all);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    // The installed server must not inherit these.
    setenv("http_proxy", "http://127.0.0.1:9", 1);
    setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
    certs_ok = ca_.emplace(root).ok;
    // The installed server's program: the fake model server on the fixed port.
    std::ofstream(root / "stage/bin/ollama")
        << "#!/bin/sh\n"
        << "echo $$ > " << shq(root / "server.pid") << "\n"
        << "env > " << shq(root / "server.env") << "\n"
        << "echo \"$@\" > " << shq(root / "server.args") << "\n"
        << "exec /usr/bin/python3 " << shq(kFakes + "/model_server.py") << " --port 11434 --script @"
        << shq(root / "pull.json") << "\n";
    fs::permissions(root / "stage/bin/ollama", fs::perms::owner_all);
    std::ofstream(root / "pull.json") << "{}";
    std::ofstream(root / "stage/lib/notes.txt") << "a small library\n";
    fs::create_symlink("notes.txt", root / "stage/lib/notes-link.txt");
  }
  ~BrainWorld() {
    stop_site();
    end_server();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Adds `mib` MiB of random bytes to the archive's folder (so the download reports progress).
  void add_bulk(int mib) {
    sh("head -c " + std::to_string(mib) + "M /dev/urandom > " + shq(root / "stage/lib/bulk.bin"));
  }
  // The archive from the staging folder, with tar.
  fs::path pack() {
    const fs::path out = root / "release.tgz";
    EXPECT_EQ(sh("tar -czf " + shq(out) + " -C " + shq(root / "stage") + " ."), 0);
    return out;
  }
  // An archive crafted by Python's tarfile from a list of entries (see craft_tar in the test).
  fs::path craft(const std::string& python_entries) {
    const fs::path out = root / "release.tgz";
    const fs::path script = root / "craft.py";
    std::ofstream(script) << "import io, tarfile\n"
                          << "t = tarfile.open(" << shq(out) << ", 'w:gz')\n"
                          << "def f(name, data=b'#!/bin/sh\\n', mode=0o755):\n"
                          << "    i = tarfile.TarInfo(name); i.size = len(data); i.mode = mode\n"
                          << "    t.addfile(i, io.BytesIO(data))\n"
                          << "def d(name):\n"
                          << "    i = tarfile.TarInfo(name); i.type = tarfile.DIRTYPE; i.mode = 0o755; t.addfile(i)\n"
                          << "def l(name, target, kind=tarfile.SYMTYPE):\n"
                          << "    i = tarfile.TarInfo(name); i.type = kind; i.linkname = target; t.addfile(i)\n"
                          << "def dev(name):\n"
                          << "    i = tarfile.TarInfo(name); i.type = tarfile.CHRTYPE; i.devmajor = 1; i.devminor = 3\n"
                          << "    t.addfile(i)\n"
                          << python_entries << "\n"
                          << "t.close()\n";
    EXPECT_EQ(sh("/usr/bin/python3 " + shq(script)), 0);
    return out;
  }

  // A small archive whose one member, bin/ollama, is `mib` MiB of zeros: one compressed MiB
  // repeated (a gzip stream may be made of several members), so it is quick to make.
  fs::path zero_member(int mib) {
    const fs::path out = root / "release.tgz";
    const fs::path script = root / "zeros.py";
    std::ofstream(script) << "import gzip, tarfile\n"
                          << "i = tarfile.TarInfo('bin/ollama'); i.size = " << mib << " << 20; i.mode = 0o755\n"
                          << "mib = gzip.compress(bytes(1 << 20))\n"
                          << "with open(" << shq(out) << ", 'wb') as out:\n"
                          << "    out.write(gzip.compress(i.tobuf(tarfile.GNU_FORMAT)))\n"
                          << "    for _ in range(" << mib << "): out.write(mib)\n"
                          << "    out.write(gzip.compress(bytes(10240)))\n";
    EXPECT_EQ(sh("/usr/bin/python3 " + shq(script)), 0);
    return out;
  }

  // The fake site serving `archive` in `mode`; false when it did not come up.
  bool start_site(const fs::path& archive, const std::string& mode = "ok") {
    site_.reset();
    site_.emplace(*ca_, archive, mode);
    if (site_->port() == 0) return false;
    setenv("QUORINS_BRAIN_BASE", site_->base().c_str(), 1);
    return true;
  }
  void stop_site() { site_.reset(); }
  // The requests the site logged so far.
  std::vector<json> site_requests() { return site_ ? site_->take() : std::vector<json>{}; }

  // The installed server's process id (0 before it started).
  long server_pid() {
    long pid = 0;
    std::ifstream(root / "server.pid") >> pid;
    return pid;
  }
  void end_server() {
    if (const long pid = server_pid(); pid > 0 && ::kill(pid_t(pid), SIGTERM) == 0) {
      // Not our child (it was started detached): wait until it is gone.
      for (int i = 0; i < 200 && ::kill(pid_t(pid), 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::error_code ec;
    fs::remove(root / "server.pid", ec);
  }

  fs::path data_folder() const { return root / "data" / "com.tallowmere.quorins"; }
  fs::path scratch() const { return root / "cache" / "com.tallowmere.quorins" / "tmp"; }
  // Everything the data folder holds, by name.
  std::vector<std::string> data_entries() const {
    std::vector<std::string> out;
    std::error_code ec;
    if (fs::is_directory(data_folder(), ec))
      for (const auto& e : fs::directory_iterator(data_folder())) out.push_back(e.path().filename().string());
    return out;
  }
  bool scratch_empty() const {
    std::error_code ec;
    return !fs::exists(scratch(), ec) || fs::is_empty(scratch(), ec);
  }

  fs::path root;
  bool certs_ok = false;

 private:
  std::optional<TestCa> ca_;
  std::optional<DownloadSite> site_;
};

}  // namespace q::test
