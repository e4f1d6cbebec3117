/*
 * Decides which local files a page may load and which bytes of a file a range request gets.
 * allow() records folders as written, while resolve() turns the requested path and each folder
 * into real paths at the time of the request, so a link or ".." is judged by where it leads. The
 * mutex guards just the folder list; resolve() walks a copy, so no file system call runs under the
 * lock. parse_range() keeps no state.
 */
#include "shell/asset_scope.h"

#include <sys/stat.h>

#include <charconv>
#include <climits>
#include <cstdlib>

namespace q::shell {

namespace {

std::optional<std::filesystem::path> real_path(const std::filesystem::path& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return std::nullopt;
  std::filesystem::path out(r);
  std::free(r);
  return out;
}

// Compares whole components, so "/a/bc" is not inside "/a/b" as a plain text prefix would have it.
// The folder itself doesn't count as inside.
bool inside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    if (d->empty()) continue;  // a trailing separator
    if (f == file.end() || *f != *d) return false;
  }
  return f != file.end();
}

// The whole text must be digits: a sign, a space, a trailing letter or a number beyond 64 bits
// gives false.
bool parse_u64(std::string_view s, uint64_t& v) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

bool AssetScope::allow(const std::filesystem::path& folder) {
  if (!folder.is_absolute()) return false;
  std::lock_guard lk(mu_);
  const auto norm = folder.lexically_normal();
  for (const auto& f : folders_)
    if (f == norm) return true;
  folders_.push_back(norm);
  return true;
}

std::vector<std::filesystem::path> AssetScope::folders() const {
  std::lock_guard lk(mu_);
  return folders_;
}

std::optional<std::filesystem::path> AssetScope::resolve(const std::string& path) const {
  // A NUL would cut the name short at c_str(), so a different path from the one asked for would be
  // looked up.
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return std::nullopt;
  auto file = real_path(path);
  if (!file) return std::nullopt;
  struct stat st {};
  if (::stat(file->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  for (const auto& folder : folders()) {
    // Resolved now, not when allowed: the folder may be made (or moved) later.
    auto real = real_path(folder);
    if (real && inside(*file, *real)) return file;
  }
  return std::nullopt;
}

// Sets `out` only when it answers part.
RangeKind parse_range(std::string_view h, uint64_t size, ByteRange& out) {
  while (!h.empty() && (h.front() == ' ' || h.front() == '\t')) h.remove_prefix(1);
  while (!h.empty() && (h.back() == ' ' || h.back() == '\t')) h.remove_suffix(1);
  if (h.substr(0, 6) != "bytes=") return RangeKind::whole;
  h.remove_prefix(6);
  if (h.find(',') != std::string_view::npos) return RangeKind::whole;
  const auto dash = h.find('-');
  if (dash == std::string_view::npos) return RangeKind::whole;
  const auto a = h.substr(0, dash), b = h.substr(dash + 1);
  uint64_t first = 0, last = 0;
  if (a.empty()) {  // the last n bytes
    uint64_t n = 0;
    if (!parse_u64(b, n)) return RangeKind::whole;
    if (n == 0 || size == 0) return RangeKind::unsatisfiable;
    // Of 1000 bytes, "-200" gives 800 to 999; "-5000" gives the whole file, as the test keeps the
    // unsigned subtraction from wrapping.
    first = n >= size ? 0 : size - n;
    last = size - 1;
  } else {
    if (!parse_u64(a, first)) return RangeKind::whole;
    if (b.empty()) last = size ? size - 1 : 0;
    else if (!parse_u64(b, last) || last < first) return RangeKind::whole;
    // Comes after the syntax checks, so "bytes=9-2" gets the whole file whatever its size. An
    // empty file ends here for any valid start.
    if (first >= size) return RangeKind::unsatisfiable;
    if (last >= size) last = size - 1;
  }
  out = ByteRange{first, last};
  return RangeKind::part;
}

}  // namespace q::shell
