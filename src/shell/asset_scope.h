// The folders whose files the pages may load through convertFileSrc addresses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace q::shell {

class AssetScope {
 public:
  // Adds a folder and everything below it. False for a path that is not absolute.
  bool allow(const std::filesystem::path& folder);

  // The real file that `path` names, when that real file (after links and "..") lies inside an
  // allowed folder (itself taken with its links resolved) and is a regular file; else nothing.
  std::optional<std::filesystem::path> resolve(const std::string& path) const;

  std::vector<std::filesystem::path> folders() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::filesystem::path> folders_;
};

// One byte range of a Range header, inclusive, within a file of `size` bytes.
struct ByteRange {
  uint64_t first = 0, last = 0;
};
enum class RangeKind { whole, part, unsatisfiable };
// "bytes=a-b", "bytes=a-" and "bytes=-n"; anything else (several ranges, other units, junk)
// is answered with the whole file.
RangeKind parse_range(std::string_view header, uint64_t size, ByteRange& out);

}  // namespace q::shell
