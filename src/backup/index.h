// The backup index: one JSON line per stored phone file ({"id","size","sha","path"}), one file
// per phone in the app's roaming folder, appended by pulls and read by checks.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/text.h"

namespace q::backup {

// The app's roaming data folder, or none when it cannot be found.
std::optional<std::filesystem::path> app_roaming_dir();

// backup-index.jsonl for "main", else backup-index-<label>.jsonl.
std::optional<std::filesystem::path> label_index_path(const std::string& label);
// backup-index-family-<name>.jsonl.
std::optional<std::filesystem::path> family_index_path(const std::string& name);

// Siblings of an index: the rewrite file (.tmp) and the older single-object form (.json).
std::filesystem::path index_rewrite_path(const std::filesystem::path& index);
std::filesystem::path index_legacy_path(const std::filesystem::path& index);

// Every entry of an index (the legacy file first, then each valid line in order, a later
// line replacing an earlier one). Never fails: what cannot be read counts as absent.
HadMap read_had_list(const std::filesystem::path& index);

// Whether the index on disk needs rewriting before appending, given the entries loaded.
bool index_needs_rewrite(const std::filesystem::path& index, size_t entries);

// A pull's open index: appends lines and keeps the in-memory maps (by id and by sha).
class IndexWriter {
 public:
  IndexWriter() = default;
  ~IndexWriter();
  IndexWriter(const IndexWriter&) = delete;
  IndexWriter& operator=(const IndexWriter&) = delete;

  HadMap entries;
  std::unordered_map<std::string, std::string> by_sha;  // sha -> id

  // Writes the line (when the file is open; a failure is ignored) and records it in memory.
  void append(const std::string& id, const HadRecord& rec);
  bool on_disk() const { return fd_ >= 0; }

  friend std::unique_ptr<IndexWriter> index_open(const std::filesystem::path&, HadMap);

 private:
  int fd_ = -1;
};

// Loads nothing itself: takes the loaded entries, tidies the file when needed and opens it for
// appending. When the folder, the rewrite or the open fails, the writer keeps its records in
// memory only.
std::unique_ptr<IndexWriter> index_open(const std::filesystem::path& index, HadMap entries);
// An index kept in memory only (no index path).
std::unique_ptr<IndexWriter> index_in_memory(HadMap entries);

}  // namespace q::backup
