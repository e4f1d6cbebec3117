// Shared pieces of the brain tests: the fake model server (tests/fakes/model_server.py) on a
// port of the test's choosing, and the fake Foundry Local tool (tests/fakes/foundry) on PATH.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_app.h"
#include "support/fake_server.h"
#include "support/private_net.h"

namespace q::test {

namespace fs = std::filesystem;
using nlohmann::json;

// The fake model server on `port` (0: any free one) with the given switches.
class ModelServer : public ServerProcess {
 public:
  explicit ModelServer(int port, const std::vector<std::string>& switches = {})
      : ServerProcess(argv(port, switches)) {}

 private:
  static std::vector<std::string> argv(int port, const std::vector<std::string>& switches) {
    std::vector<std::string> args = {"--watch-stdin", "--port", std::to_string(port)};
    args.insert(args.end(), switches.begin(), switches.end());
    return python_fake("model_server.py", args);
  }
};

// The fake tool first on PATH, set up through the files of a fresh folder.
class FakeFoundry {
 public:
  FakeFoundry() {
    char tmpl[] = "/tmp/quorins-foundry-XXXXXX";
    dir = ::mkdtemp(tmpl);
    setenv("FAKE_FOUNDRY_DIR", dir.c_str(), 1);
    const char* path = std::getenv("PATH");
    setenv("PATH", (kFakes + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  }
  ~FakeFoundry() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void say(const std::string& text) { std::ofstream(dir / "say", std::ios::trunc) << text; }
  void hang() { std::ofstream(dir / "hang") << ""; }
  std::vector<std::string> runs() const {
    std::vector<std::string> out;
    std::ifstream f(dir / "runs");
    for (std::string line; std::getline(f, line);) out.push_back(line);
    return out;
  }
  long pid_in(const char* file) const {
    long pid = 0;
    std::ifstream(dir / file) >> pid;
    return pid;
  }

  fs::path dir;
};

}  // namespace q::test
