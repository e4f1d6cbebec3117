/*
 * File and text helpers: whole-file replacement, complete reads and writes on descriptors, JSON
 * layout and folder listing. A replacement takes an in-process lock for its target, writes a
 * neighbouring ".part" file and renames it over the target, so readers see either the old bytes or
 * the new. Settings files go the same way first and are rewritten in place only when access is
 * denied. The descriptor helpers report failure through errno, which callers must turn into an
 * IoError before another system call changes it.
 */
#include "common/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "common/text.h"

namespace fs = std::filesystem;

namespace q {

std::string IoError::text() const {
  return code.message() + " (os error " + std::to_string(code.value()) + ")";
}

std::string errno_text(int err) { return IoError{std::error_code(err, std::system_category())}.text(); }

namespace {

IoError last_error() { return IoError{std::error_code(errno, std::system_category())}; }

// One writer at a time per target path, so two writers never share "<path>.part".
class TargetLocks {
 public:
  // A key present in the map means its target is being written. The lock is not recursive: a
  // thread that locks a key it already holds waits forever.
  void lock(const std::string& key) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !busy_.count(key); });
    busy_[key] = true;
  }
  void unlock(const std::string& key) {
    {
      std::lock_guard lk(mu_);
      busy_.erase(key);
    }
    // Waiters for different keys share one condition variable, so all are woken; waking just one
    // might pick a thread whose key is still busy.
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, bool> busy_;
};

TargetLocks& target_locks() {
  static auto* locks = new TargetLocks();  // never destroyed: may be used at exit
  return *locks;
}

// The caller must hold the target's lock. The part file sits in the target's own folder, which
// keeps the rename within one file system, as an atomic rename needs.
std::optional<IoError> write_atomic_locked(const fs::path& path, std::string_view bytes, mode_t new_mode) {
  const std::string part = path.string() + ".part";
  struct stat old {};
  const bool had_target = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // O_TRUNC clears whatever an interrupted earlier write left in the part file.
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, new_mode);
  if (fd < 0) return last_error();
  std::optional<IoError> err;
  if (had_target) {
    // Keep the target's permission bits (and owner, where allowed) across the replacement.
    if (::fchmod(fd, old.st_mode & 07777) != 0) err = last_error();
    if (!err && ::fchown(fd, old.st_uid, old.st_gid) != 0) { /* not ours to change: fine */ }
  }
  if (!err && !write_all(fd, bytes)) err = last_error();
  // The bytes must reach the disk before the rename; otherwise a crash could leave the new name on
  // an empty or partial file.
  if (!err && ::fsync(fd) != 0) err = last_error();
  if (::close(fd) != 0 && !err) err = last_error();
  if (!err && ::rename(part.c_str(), path.c_str()) != 0) err = last_error();
  if (err) ::unlink(part.c_str());
  return err;
}

}  // namespace

// write may accept fewer bytes than asked, so the loop moves on by what was taken and retries
// after a signal. Empty input succeeds without a call.
bool write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

bool pwrite_all(int fd, std::string_view bytes, uint64_t at) {
  // The end offset must fit a signed 64-bit off_t. Subtracting from the maximum avoids overflow in
  // at + size, and the first test keeps that subtraction from wrapping.
  if (at > static_cast<uint64_t>(INT64_MAX) || bytes.size() > static_cast<uint64_t>(INT64_MAX) - at) {
    errno = EFBIG;
    return false;
  }
  const char* p = bytes.data();
  size_t left = bytes.size();
  off_t pos = static_cast<off_t>(at);
  while (left > 0) {
    const ssize_t n = ::pwrite(fd, p, left, pos);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
    pos += n;
  }
  return true;
}

// Appends from the descriptor's current position to its end; on failure, out keeps what was read
// so far.
bool read_all(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

std::optional<IoError> write_atomic(const fs::path& path, std::string_view bytes, mode_t new_mode) {
  std::error_code ec;
  // The key is the absolute, normalised path, so "a/../b" and "b" wait for the same lock.
  const std::string key = fs::absolute(path, ec).lexically_normal().string();
  target_locks().lock(key);
  auto result = write_atomic_locked(path, bytes, new_mode);
  target_locks().unlock(key);
  return result;
}

std::optional<std::string> write_config_file(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  // Renaming onto a symlink would replace the link itself, so the file it points to is the target.
  // A path that cannot be resolved, such as a file not yet made, is used as given.
  fs::path real = fs::canonical(path, ec);
  if (ec) real = path;
  auto err = write_atomic(real, bytes);
  if (!err) return std::nullopt;
  if (!err->access_denied()) return err->text();

  // The folder refuses a new file; rewrite the file itself, keeping its old bytes to put back.
  const int fd = ::open(real.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return last_error().text();
  std::string old;
  if (!read_all(fd, old)) {
    // Taken before close, which may overwrite errno.
    auto e = last_error();
    ::close(fd);
    return e.text();
  }
  std::optional<IoError> werr;
  if (::lseek(fd, 0, SEEK_SET) != 0 || ::ftruncate(fd, 0) != 0 || !write_all(fd, bytes)) werr = last_error();
  if (werr) {
    // Put the other program's settings back as they were; the failure is still reported.
    if (::lseek(fd, 0, SEEK_SET) == 0 && ::ftruncate(fd, 0) == 0) write_all(fd, old);
  }
  ::close(fd);
  if (werr) return werr->text();
  return std::nullopt;
}

std::string json_number_text(double v) {
  if (!std::isfinite(v)) return "null";
  // Shortest round-trip digits and exponent, then laid out like 1.0, 0.5, 1e21, 1.5e-7.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool neg = false;
  if (!sci.empty() && sci[0] == '-') {
    neg = true;
    sci.erase(0, 1);
  }
  const auto epos = sci.find('e');
  std::string mant = sci.substr(0, epos);
  const int exp10 = std::stoi(sci.substr(epos + 1));
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int len = static_cast<int>(digits.size());
  // For 12.5 the scientific form is 1.25e+01: digits "125", exponent 1, so kk is 2 and the point
  // falls after "12". For 100 the digits are "1" and kk is 3, which pads two zeros and gives
  // "100.0".
  const int kk = exp10 + 1;  // position of the decimal point relative to the digits
  std::string out;
  if (len <= kk && kk <= 16) {
    out = digits + std::string(kk - len, '0') + ".0";
  } else if (0 < kk && kk <= 16) {
    out = digits.substr(0, kk) + "." + digits.substr(kk);
  } else if (-5 < kk && kk <= 0) {
    out = "0." + std::string(-kk, '0') + digits;
  } else {
    // Reached when kk is above 16 or below -4: 1e15 is still written out in full while 1e16
    // becomes "1e16", and 0.00001 stays plain while 0.000001 becomes "1e-6".
    out = digits.substr(0, 1);
    if (len > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(kk - 1);
  }
  return neg ? "-" + out : out;
}

namespace {

// Appends v to out with two spaces of indent per level. The caller has already written the indent
// of the first line, so only inner lines and the closing bracket add their own.
void pretty(const nlohmann::json& v, int level, std::string& out) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded: out += "null"; return;
    case T::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case T::number_integer: out += std::to_string(v.get<int64_t>()); return;
    // Kept apart from the signed case, since values above the int64_t maximum would not survive
    // it.
    case T::number_unsigned: out += std::to_string(v.get<uint64_t>()); return;
    case T::number_float: out += json_number_text(v.get<double>()); return;
    case T::string: out += json_quote(v.get_ref<const std::string&>()); return;
    case T::binary: out += "null"; return;
    case T::array: {
      if (v.empty()) { out += "[]"; return; }
      out += "[";
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ",";
        first = false;
        out += "\n" + std::string((level + 1) * 2, ' ');
        pretty(e, level + 1, out);
      }
      out += "\n" + std::string(level * 2, ' ') + "]";
      return;
    }
    case T::object: {
      if (v.empty()) { out += "{}"; return; }
      out += "{";
      bool first = true;
      for (const auto& [k, e] : v.items()) {  // std::map: keys in ascending byte order
        if (!first) out += ",";
        first = false;
        out += "\n" + std::string((level + 1) * 2, ' ') + json_quote(k) + ": ";
        pretty(e, level + 1, out);
      }
      out += "\n" + std::string(level * 2, ' ') + "}";
      return;
    }
  }
}

}  // namespace

std::string write_json_pretty(const nlohmann::json& value) {
  std::string out;
  pretty(value, 0, out);
  return out;
}

// A folder that cannot be opened leaves dir_ null, and the listing then acts as an empty one with
// descriptor -1.
FolderListing::FolderListing(const fs::path& folder) { dir_ = ::opendir(folder.c_str()); }

FolderListing::~FolderListing() {
  if (dir_) ::closedir(static_cast<DIR*>(dir_));
}

// The descriptor belongs to the directory stream and closes with it, so callers must not close it
// or keep it beyond the listing.
int FolderListing::fd() const { return dir_ ? ::dirfd(static_cast<DIR*>(dir_)) : -1; }

std::optional<ListedEntry> FolderListing::next_listed_entry() {
  if (!dir_) return std::nullopt;
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    dirent* d = ::readdir(static_cast<DIR*>(dir_));
    if (!d) {
      if (errno != 0 && errno != EBADF) continue;  // a bad record: skip it
      return std::nullopt;
    }
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    return ListedEntry{d->d_name, d->d_type};
  }
}

// Counts 100-nanosecond ticks since 1601. Unix time 0 gives 116444736000000000, and times before
// 1601 become 0.
uint64_t filetime_from_unix(int64_t seconds, int64_t nanoseconds) {
  constexpr int64_t kEpochDiff = 11644473600LL;  // seconds from 1601 to 1970
  const int64_t ticks = (seconds + kEpochDiff) * 10000000LL + nanoseconds / 100;
  return ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
}

// Entries come in the order the folder yields them, unsorted. A folder that cannot be opened gives
// an empty list.
std::vector<VisibleEntry> list_visible_entries(const fs::path& folder) {
  std::vector<VisibleEntry> out;
  FolderListing listing(folder);
  while (auto e = listing.next_listed_entry()) {
    if (e->name.empty() || e->name[0] == '.') continue;
    if (e->type == DT_DIR || e->type == DT_LNK) continue;
    struct stat st {};
    if (::fstatat(listing.fd(), e->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Some file systems report no type in the listing, so the type test is repeated on the stat
    // result, which does not follow links.
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;
    out.push_back({filetime_from_unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec), utf8_valid(e->name)});
  }
  return out;
}

}  // namespace q
