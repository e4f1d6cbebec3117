// The hash cache: per stored file, the SHA-256 with the size and modification time it had
// when hashed, so checks need not read large files again. One JSON-lines file beside each
// backup index, loaded once per process and shared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace q::backup {

struct Seen {
  std::string path;
  uint64_t size = 0;
  uint64_t mt = 0;  // nanoseconds since 1970; 0 for earlier or unknown
  std::string sha;
};

struct CheckedCache {
  CheckedCache() = default;
  ~CheckedCache();
  CheckedCache(const CheckedCache&) = delete;
  CheckedCache& operator=(const CheckedCache&) = delete;

  std::mutex mu;  // held for one lookup or one append_seen, never while hashing
  int fd = -1;    // open for appending, or -1 (memory only)
  std::unordered_map<std::string, Seen> map;
};

// The cache file of an index: its extension replaced by "checked.jsonl".
std::filesystem::path checked_path(const std::filesystem::path& index);

// The shared cache of an index, loaded (and tidied) on first use in the process. Never fails.
std::shared_ptr<CheckedCache> load_checked(const std::filesystem::path& index);
// Drops the registry's entry for the index; holders keep a usable cache.
void drop_checked(const std::filesystem::path& index);

// With cache.mu held by the caller: writes the record's line (failures ignored) and keeps it.
void append_seen(CheckedCache& cache, const Seen& seen);

// {"path","size","mt","sha"} compact, in that order.
std::string seen_json_text(const Seen& seen);
void write_seen_line(std::string& out, const Seen& seen);

// Whether the record may stand in for hashing a file that now has this size and time.
inline bool seen_fits(const Seen& s, uint64_t size, uint64_t mt) { return s.size == size && s.mt == mt && mt != 0; }

}  // namespace q::backup
