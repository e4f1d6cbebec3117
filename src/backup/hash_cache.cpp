/*
 * Keeps file hashes in memory and on disk, with one shared cache per index. Loading replays the
 * JSON lines into a map, compacts the file if needed and then opens it for appending; new records
 * go to both. The registry's mutex guards the table of caches, and each cache's own mutex guards
 * its map and descriptor.
 */
#include "backup/hash_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <system_error>

#include "backup/jsonl.h"
#include "common/files.h"
#include "common/text.h"

namespace fs = std::filesystem;

namespace q::backup {

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<CheckedCache>> caches;  // by normalised index path
};

Registry& registry() {
  // Never destroyed, so a thread still running during exit can't meet a dead mutex.
  static auto* r = new Registry();  // lives to the end of the process
  return *r;
}

// Purely textual: "/a/./b" and "/a/b" share a cache, but two routes through a symbolic link don't.
std::string registry_key(const fs::path& index) { return index.lexically_normal().string(); }

// All four fields must be there with the right type; a negative or fractional number rejects the
// line. Other fields are ignored.
std::optional<Seen> seen_of(std::string_view line) {
  auto v = parse_object_line(line);
  if (!v) return std::nullopt;
  auto path = v->find("path");
  auto size = v->find("size");
  auto mt = v->find("mt");
  auto sha = v->find("sha");
  if (path == v->end() || size == v->end() || mt == v->end() || sha == v->end()) return std::nullopt;
  auto n = json_u64(*size);
  auto t = json_u64(*mt);
  if (!path->is_string() || !sha->is_string() || !n || !t) return std::nullopt;
  return Seen{path->get<std::string>(), *n, *t, sha->get<std::string>()};
}

void rewrite_cache(const fs::path& file, const std::unordered_map<std::string, Seen>& map) {
  std::string text;
  for (const auto& [path, seen] : map) {
    write_seen_line(text, seen);
    text.push_back('\n');
  }
  // "backup-index.checked.jsonl" gives "backup-index.checked.tmp2". Being in the same folder, it
  // can replace the old file by a rename.
  const fs::path tmp = fs::path(file).replace_extension("tmp2");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // Synced before the rename, so a crash can't leave the final name on unwritten data. On failure
  // the old file stays.
  bool ok = write_all(fd, text) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) ::unlink(tmp.c_str());
}

}  // namespace

CheckedCache::~CheckedCache() {
  if (fd >= 0) ::close(fd);
}

fs::path checked_path(const fs::path& index) { return fs::path(index).replace_extension("checked.jsonl"); }

// Written by hand to fix the field order, since a default json object sorts its keys. The caller
// adds the line break.
void write_seen_line(std::string& out, const Seen& s) {
  out += "{\"path\":";
  out += json_quote(s.path);
  out += ",\"size\":";
  out += std::to_string(s.size);
  out += ",\"mt\":";
  out += std::to_string(s.mt);
  out += ",\"sha\":";
  out += json_quote(s.sha);
  out += '}';
}

std::string seen_json_text(const Seen& s) {
  std::string out;
  write_seen_line(out, s);
  return out;
}

std::shared_ptr<CheckedCache> load_checked(const fs::path& index) {
  Registry& reg = registry();
  std::lock_guard lk(reg.mu);  // held while loading, so one index is read once
  const std::string key = registry_key(index);
  if (auto it = reg.caches.find(key); it != reg.caches.end()) return it->second;

  auto cache = std::make_shared<CheckedCache>();
  const fs::path file = checked_path(index);
  std::string text = read_text_file(file.string()).value_or("");
  if (utf8_valid(text) != text) text.clear();  // a file that is not UTF-8 counts as unreadable
  size_t parsed = 0;
  for (std::string_view line : split_lines(text)) {
    auto seen = seen_of(line);
    if (!seen) continue;
    ++parsed;
    std::string path = seen->path;
    // A later line for the same path replaces the earlier one, matching the order of appends.
    cache->map[path] = std::move(*seen);
  }
  // With 900 files, 5901 valid lines trigger a rewrite and 5900 don't. A missing final line break
  // also does, as the next append would otherwise join the broken line. This must precede the open
  // below, or the descriptor would still point to the replaced file.
  if (parsed > cache->map.size() + 5000 || (!text.empty() && text.back() != '\n')) rewrite_cache(file, cache->map);

  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  cache->fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  reg.caches[key] = cache;
  return cache;
}

// The next load_checked reads the disk again and makes a separate cache.
void drop_checked(const fs::path& index) {
  Registry& reg = registry();
  std::lock_guard lk(reg.mu);
  reg.caches.erase(registry_key(index));
}

void append_seen(CheckedCache& cache, const Seen& seen) {
  if (cache.fd >= 0) {
    std::string line;
    write_seen_line(line, seen);
    line.push_back('\n');
    (void)write_all(cache.fd, line);
  }
  // Kept even if the write failed, so this process still benefits from the hash.
  cache.map[seen.path] = seen;
}

}  // namespace q::backup
