/*
 * Hashes stored copies to find which of a list of ids are on disk with the expected content, and
 * can drop one person's copies and records. `verify_for` turns a label and person into an index
 * path, and `verify_backup_items` shares the list among threads through one atomic counter. Each
 * thread fills its own result vector, so results need no lock before the join. Parsed indexes sit
 * in a process-wide map behind one mutex; digests sit in the checked cache behind another, held
 * for lookups and appends but not while a file is hashed.
 */
#include "backup/verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "backup/hash_cache.h"
#include "backup/index.h"
#include "backup/person.h"
#include "backup/places.h"
#include "common/text.h"
#include "drop/folders.h"
#include "platform/file_shell.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace q::backup {

namespace {

// Usable only while the index file still has this size and time. The map is shared and const, so a
// running check keeps its copy alive when a newer parse replaces the entry.
struct CachedIndex {
  uint64_t size = 0;
  uint64_t mt = 0;
  std::shared_ptr<const HadMap> entries;
};

struct IndexCache {
  std::mutex mu;
  std::map<std::string, CachedIndex> by_path;
};
// Allocated once and not destroyed, so a thread still working at exit does not find a dead mutex
// or map.
IndexCache& index_cache() {
  static auto* c = new IndexCache();
  return *c;
}

uint64_t mtime_ns(const struct stat& st) {
  // A time before 1970 would wrap to a huge unsigned value; it becomes 0 instead.
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull + static_cast<uint64_t>(st.st_mtim.tv_nsec);
}

// Size and modification time, both 0 when unreadable.
std::pair<uint64_t, uint64_t> size_and_time(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {0, 0};
  return {static_cast<uint64_t>(st.st_size), mtime_ns(st)};
}

// Gives the parsed index, reading it again only when size or time changed. The size and time are
// taken before the read: if the file changes in between, the stored stamp is the old one and the
// next call parses again. The lock spans the read, so two callers do not parse the same index at
// once.
std::shared_ptr<const HadMap> parsed_index(const fs::path& index) {
  const auto [size, mt] = size_and_time(index);
  const auto [legacy_size, legacy_mt] = size_and_time(index_legacy_path(index));
  const bool legacy = legacy_size != 0 || legacy_mt != 0;
  IndexCache& cache = index_cache();
  std::lock_guard lk(cache.mu);
  const std::string key = index.lexically_normal().string();
  auto it = cache.by_path.find(key);
  // The stamp covers the index alone, so while a legacy file exists beside it the kept map is
  // passed over and each call parses afresh.
  if (it != cache.by_path.end() && it->second.size == size && it->second.mt == mt && !legacy) return it->second.entries;
  auto entries = std::make_shared<const HadMap>(read_had_list(index));
  cache.by_path[key] = CachedIndex{size, mt, entries};
  return entries;
}

// At least 16 digits are required because a very short prefix would match unrelated files, and an
// empty one would match every digest.
bool is_hex_prefix(const std::string& s) {
  if (s.size() < 16 || s.size() > 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Folds only the prefix, so `digest` must already be lower case, as `file_sha256` returns it.
bool starts_with_ignoring_case(const std::string& digest, const std::string& prefix) {
  if (prefix.size() > digest.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = prefix[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != digest[i]) return false;
  }
  return true;
}

using Pairs = std::vector<std::pair<size_t, std::string>>;

// Takes items until the counter passes the end. A malformed item, unknown id or unreadable file is
// skipped without an error; its id is simply absent from the answer.
void verify_worker(const json& items, const HadMap& entries, CheckedCache& cache, std::atomic<size_t>& next,
                   Pairs& found) {
  while (true) {
    // `fetch_add` returns the old value, so no two threads get the same item. Each worker
    // overshoots once: 3 items and 3 workers leave the counter at 6.
    const size_t i = next.fetch_add(1);
    if (i >= items.size()) return;
    const json& item = items[i];
    if (!item.is_object()) continue;
    auto id_it = item.find("id");
    auto sha_it = item.find("sha");
    if (id_it == item.end() || sha_it == item.end() || !id_it->is_string() || !sha_it->is_string()) continue;
    const std::string id = id_it->get<std::string>();
    const std::string want = sha_it->get<std::string>();
    auto entry = entries.find(id);
    if (entry == entries.end()) continue;
    if (!is_hex_prefix(want)) continue;

    const std::string& path = entry->second.path;
    struct stat st {};
    // A copy whose size differs from the index entry cannot be the recorded file, so it is ruled
    // out without hashing.
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || static_cast<uint64_t>(st.st_size) != entry->second.size)
      continue;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t mt = mtime_ns(st);

    std::optional<std::string> digest;
    {
      std::lock_guard lk(cache.mu);
      auto seen = cache.map.find(path);
      if (seen != cache.map.end() && seen_fits(seen->second, size, mt)) digest = seen->second.sha;
    }
    // Hashing runs without the lock, so the other workers can use the cache during a long read.
    if (!digest) {
      struct stat before {};
      if (::stat(path.c_str(), &before) != 0) continue;
      digest = file_sha256(path, static_cast<uint64_t>(before.st_size));
      if (!digest) continue;
      struct stat after {};
      // The digest is remembered only if size and time still equal those of the first look. A file
      // that changed during the read is still compared below, but its digest is not kept.
      if (::stat(path.c_str(), &after) == 0 && static_cast<uint64_t>(after.st_size) == size && mtime_ns(after) == mt) {
        std::lock_guard lk(cache.mu);
        append_seen(cache, Seen{path, size, mt, *digest});
      }
    }
    if (starts_with_ignoring_case(*digest, want)) found.emplace_back(i, id);
  }
}

}  // namespace

// Reads in 256 KiB pieces and stops at `size`, so a file that keeps growing cannot prolong the
// read. A read error leaves the loop rather than the function, so the descriptor and context are
// released before none is returned.
std::optional<std::string> file_sha256(const fs::path& path, uint64_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buf(262144);
  uint64_t left = size;
  bool ok = true;
  while (left > 0) {
    const ssize_t n = ::read(fd, buf.data(), static_cast<size_t>(std::min<uint64_t>(left, buf.size())));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;  // shorter than it was: the digest will not match
    EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(n));
    left -= static_cast<uint64_t>(n);
  }
  ::close(fd);
  unsigned char md[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return hex_string(std::string_view(reinterpret_cast<const char*>(md), len));
}

VerifyResult verify_backup_items(const fs::path& index, const json& items) {
  auto cache = load_checked(index);
  auto entries = parsed_index(index);
  // An empty list still gets one worker and yields an empty array; 3 items get 3 workers, 500 get
  // 4.
  const size_t workers = std::min<size_t>(std::max<size_t>(items.size(), 1), 4);
  std::atomic<size_t> next{0};
  std::vector<Pairs> found(workers);
  std::atomic<bool> broke{false};
  {
    // The threads join at the end of this block, which is what makes reading `found` and `broke`
    // afterwards free of races. An exception leaving a thread would end the process, so each body
    // catches everything.
    std::vector<std::jthread> threads;
    for (size_t w = 0; w < workers; ++w)
      threads.emplace_back([&, w] {
        try {
          verify_worker(items, *entries, *cache, next, found[w]);
        } catch (...) {
          broke = true;
          next = items.size();  // the others stop at their next item
        }
      });
  }
  if (broke) return {nullptr, "check failed"};
  Pairs all;
  for (auto& f : found) all.insert(all.end(), f.begin(), f.end());
  // Each worker's list is ascending, but together they interleave: 0, 3 from one and 1, 2 from
  // another become 0, 1, 2, 3.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json out = json::array();
  for (auto& [i, id] : all) out.push_back(id);
  return {out, {}};
}

// The item count is checked before any lookup (500 passes, 501 is refused), and an unreachable
// place is reported as "away" instead of looking like a list of missing copies.
VerifyResult verify_for(const std::string& label, const std::optional<std::string>& who, const json& items) {
  if (items.size() > kMaxCheckItems) return {nullptr, "too many"};
  auto person = backup_person_of(who, label);
  if (!person.ok()) return {nullptr, person.error};
  if (!backup_place_reachable(person.person)) return {nullptr, "away"};
  std::optional<fs::path> index;
  if (who) {
    auto cleaned = clean_person_name(*who);
    if (auto* refused = std::get_if<NameRefused>(&cleaned)) return {nullptr, refused->text};
    index = family_index_path(std::get<std::string>(cleaned));
  } else {
    index = label_index_path(label);
  }
  if (!index) return {nullptr, "no index"};
  return verify_backup_items(*index, items);
}

VerifyResult forget_backup_person(const std::string& who, const std::string& label) {
  auto cleaned = clean_person_name(who);
  if (auto* refused = std::get_if<NameRefused>(&cleaned)) return {nullptr, refused->text};
  // Paths below are built from the cleaned name, not from `who` as it was passed.
  const std::string name = std::get<std::string>(cleaned);
  auto base = drop::user_folder(label, true);
  if (!base.ok()) return {nullptr, base.error};
  // Only the copies go: the person's own pictures beside the Phone folder stay.
  const fs::path folder = base.path / name / "Phone";

  // Index, cached digests and their file go before the pictures, so no record is left pointing at
  // copies already moved to the trash.
  if (auto index = family_index_path(name)) {
    ::unlink(index->c_str());
    drop_checked(*index);
    ::unlink(checked_path(*index).c_str());
  }
  struct stat st {};
  // `lstat` looks at the entry itself, so a link counts even when its target is gone. A missing
  // folder is no failure.
  if (::lstat(folder.c_str(), &st) == 0) {
    if (auto failure = platform::move_to_trash(folder))
      return {nullptr, "couldn't move it (" + std::to_string(failure->code) + ")"};
  }
  PlacesMap places = load_backup_places();
  json kept = nullptr;
  if (auto it = places.find(name); it != places.end()) {
    // Worked out before the erase, which invalidates `it`. A custom folder is not moved; its path
    // is answered as `kept`, or null if there is none.
    const fs::path custom = receiving_folder(it->second, name);
    places.erase(it);
    if (::lstat(custom.c_str(), &st) == 0) kept = utf8_valid(custom.string());
  }
  if (backup_places_path()) (void)save_backup_places(places);
  return {{{"kept", kept}}, {}};
}

}  // namespace q::backup
