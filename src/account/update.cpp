// The application update. The setup program is written to a fresh private file and hashed as it
// is written; only once the digest matches is that same file renamed to its name and started, so
// what runs is what was checked. Any failure deletes the file. One update at a time: two would
// write and start one file.
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "account/account.h"
#include "common/digest.h"
#include "common/files.h"
#include "common/http_client.h"
#include "common/text.h"
#include "platform/start_self.h"
#include "platform/temp_folder.h"

namespace fs = std::filesystem;

namespace q::account {

namespace {

constexpr size_t kPiece = 64 * 1024;

std::atomic<bool> g_updating{false};

// Clears the flag on every way out of `run_update`, exceptions included.
struct Busy {
  ~Busy() { g_updating.store(false); }
};

bool hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (unsigned char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The download's file: deleted when it goes, unless kept.
class Scratch {
 public:
  Scratch(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  ~Scratch() {
    close();
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }
  // Reports a failed close, which can be the first sign of a write error. Clearing `fd_` makes a
  // second call, such as the destructor's, do nothing.
  bool close() {
    const bool ok = fd_ < 0 || ::close(fd_) == 0;
    fd_ = -1;
    return ok;
  }
  // With the path empty the destructor has nothing to delete.
  void keep() { path_.clear(); }

 private:
  int fd_;
  fs::path path_;
};

std::optional<std::string> download_and_start(shell::AppApi& app, const UpdateSite& site, std::string_view sha256) {
  const std::string unreachable = "Couldn't reach " + url_host(site.base) + ". Are you online?";
  // Plain HTTP only for the tests' site on this computer.
  const bool plain_ok = site.under_test && site.base.rfind("http://", 0) == 0 && is_loopback_url(site.base);
  if (site.base.rfind("https://", 0) != 0 && !plain_ok) return unreachable;

  // On disk: the runtime folder is usually kept in memory and too small.
  const auto folder = platform::private_disk_temp_folder();
  if (!folder) return std::string("There is no private folder for the download.");
  std::string tmpl = (*folder / ".update-XXXXXX").string();
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return errno_text(errno);
  Scratch file(fd, tmpl);
  // `mkostemp` creates the file without the execute bit, which the start needs. The mode stays
  // with the file through the rename.
  if (::fchmod(fd, 0700) != 0) return errno_text(errno);

  HttpRequest req;
  req.url = site.base + "/download/" + std::string(kSetupName);
  req.timeout_ms = 0;
  req.connect_timeout_ms = 15000;
  req.idle_timeout_s = 60;
  req.https_only = !plain_ok;
  req.max_redirects = 10;
  req.ca_file = site.ca_file;

  Sha256 sha;
  uint64_t total = 0, count = 0;
  std::string piece;
  piece.reserve(kPiece);
  bool too_long = false;
  std::optional<std::string> write_error;
  auto flush = [&] {
    if (piece.empty()) return true;
    // Written before it is hashed and counted, so the digest and the progress cover only bytes
    // that reached the file.
    if (!write_all(file.fd(), piece)) return write_error = errno_text(errno), false;
    sha.add(piece);
    count += piece.size();
    piece.clear();
    app.emit_all("update", nlohmann::json::array({count, total}));
    return true;
  };
  req.on_head = [&](long status, int64_t length) {
    if (status < 200 || status > 299) return false;
    // 0 stands for an unknown length: the two length checks are then skipped and the digest alone
    // decides.
    total = length > 0 ? uint64_t(length) : 0;
    return true;
  };
  req.on_body = [&](std::string_view bytes) {
    // Counts the bytes still held in `piece` too. With a total of 100,000, 65,536 written and
    // 30,000 held, 5,000 more would make 100,536, so the transfer stops.
    if (total != 0 && count + piece.size() + bytes.size() > total) return too_long = true, false;
    while (!bytes.empty()) {
      // Fills the piece up to 64 KiB at most. With 60,000 bytes held and 10,000 arriving, 5,536
      // complete the piece, it is flushed, and 4,464 begin the next.
      const size_t n = std::min(bytes.size(), kPiece - piece.size());
      piece.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
      if (piece.size() == kPiece && !flush()) return false;
    }
    return true;
  };
  const HttpResponse res = http_send(req);
  // These two come first: they are set where a callback itself stopped the transfer, and the
  // response checks below would report another cause.
  if (write_error) return write_error;
  if (too_long) return std::string(kUpdateEarly);
  if (res.redirect_refused || !res.headed || res.status < 200 || res.status > 299) return unreachable;
  if (res.cut_short) return std::string(kUpdateEarly);
  if (!res.answered) return std::string(kUpdateStopped);
  // Writes the last piece, which is usually shorter than 64 KiB; without it the file and the
  // digest would lack their end.
  if (!flush()) return write_error;
  if (total != 0 && count != total) return std::string(kUpdateEarly);
  // Closed before the start, because Linux refuses to run a file that is still open for writing.
  if (!file.close()) return errno_text(errno);
  // `hex64` lets upper-case digits through, so the expected digest is lowered before comparing.
  if (sha.hex() != lower(sha256)) return std::string(kUpdateUnchecked);

  const fs::path setup = *folder / kSetupName;
  // Both names are in the same folder, so this is a plain rename on one file system, and it
  // replaces a setup program left from an earlier update.
  if (::rename(file.path().c_str(), setup.c_str()) != 0) return errno_text(errno);
  file.keep();
  const auto started = platform::start_detached(setup.string(), {"/P", "/R", "/UPDATE"}, {}, {});
  // After `keep` the destructor no longer cleans up, so a failed start has to delete the renamed
  // file itself.
  if (!started.started) {
    ::unlink(setup.c_str());
    return started.system_text;
  }
  return std::nullopt;
}

}  // namespace

// Trailing slashes go because "/download/" is appended later. The tests' CA is read from the
// environment only under test.
UpdateSite update_site(std::string base, bool under_test) {
  UpdateSite site;
  while (!base.empty() && base.back() == '/') base.pop_back();
  site.base = std::move(base);
  site.under_test = under_test;
  if (under_test)
    if (const char* ca = std::getenv("QUORINS_TEST_CA"); ca && *ca) site.ca_file = ca;
  return site;
}

std::optional<std::string> run_update(shell::AppApi& app, const UpdateSite& site, std::string_view sha256) {
  if (!hex64(sha256)) return std::string(kUpdateLooksWrong);
  if (g_updating.exchange(true)) return std::string(kUpdateBusy);
  // Created only after the flag was won. Placed earlier, a refused call would clear the flag of
  // the update still running.
  Busy busy;
  try {
    return download_and_start(app, site, sha256);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

}  // namespace q::account
