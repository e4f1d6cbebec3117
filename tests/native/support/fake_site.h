// The tests' own HTTPS world: a throw-away CA with a certificate for 127.0.0.1 made by openssl,
// and the fake download site (tests/fakes/brain_site.py) serving one file over HTTPS in one of
// its modes ("ok", "short", "stall", "404", "redirect", "redirect-http", "wrong-digest",
// "no-length", "bad-length"). The code under test trusts the CA through QUORINS_TEST_CA.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/fake_server.h"

namespace q::test {

// A path quoted for the shell.
inline std::string shq(const std::filesystem::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// ca.pem, site.pem and site.key in `folder`; QUORINS_TEST_CA names the CA.
struct TestCa {
  explicit TestCa(const std::filesystem::path& folder)
      : ca(folder / "ca.pem"), cert(folder / "site.pem"), key(folder / "site.key") {
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 ";
    ok = sh("cd " + shq(folder) + " && openssl req -x509" + ec +
            "-keyout ca.key -out ca.pem -subj /CN=quorins-test-ca >/dev/null 2>&1 && openssl req -x509" + ec +
            "-CA ca.pem -CAkey ca.key -keyout site.key -out site.pem -subj /CN=127.0.0.1"
            " -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1") == 0;
    setenv("QUORINS_TEST_CA", ca.c_str(), 1);
  }
  std::filesystem::path ca, cert, key;
  bool ok = false;
};

// The fake download site serving `file` at /download/<any name> (and its digest at .sha256).
class DownloadSite {
 public:
  DownloadSite(const TestCa& ca, const std::filesystem::path& file, const std::string& mode = "ok")
      : proc_(python_fake("brain_site.py", {"--watch-stdin", "--cert", ca.cert.string(), "--key", ca.key.string(),
                                            "--archive", file.string(), "--mode", mode})) {}
  int port() const { return proc_.port(); }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port()); }
  // The requests logged so far: {"method", "path", "plain"}.
  std::vector<nlohmann::json> take() { return proc_.take(); }

 private:
  ServerProcess proc_;
};

}  // namespace q::test
