/*
 * Stores which phone files are already backed up, as an append-only list of JSON lines. A reader
 * merges the older single-object file with the lines; index_open then takes those entries, folds
 * both files into a fresh index when needed, and hands out a writer. The writer keeps its lookups
 * in memory, so a pull can go on even when the disk file can't be used.
 */
#include "backup/index.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "backup/jsonl.h"
#include "common/files.h"
#include "platform/known_folders.h"

namespace fs = std::filesystem;

namespace q::backup {

namespace {

// Shared by both file forms, so the id isn't checked here: it is the object key in the legacy file
// and a field in a line.
std::optional<HadRecord> row_of(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  auto size = v.find("size");
  auto sha = v.find("sha");
  auto path = v.find("path");
  if (size == v.end() || sha == v.end() || path == v.end()) return std::nullopt;
  auto n = json_u64(*size);
  if (!n || !sha->is_string() || !path->is_string()) return std::nullopt;
  return HadRecord{sha->get<std::string>(), path->get<std::string>(), *n};
}

void read_legacy(const fs::path& legacy, HadMap& out) {
  auto text = read_text_file(legacy.string());
  if (!text) return;
  nlohmann::json v = nlohmann::json::parse(*text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return;
  // Collected apart and moved over only at the end, so a bad value further on can't leave half the
  // legacy file in the result.
  HadMap found;
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto row = row_of(it.value());
    if (!row) return;  // one bad value spoils the whole file
    found[it.key()] = *row;
  }
  for (auto& [id, rec] : found) out[id] = std::move(rec);
}

// The rewrite: every entry to the .tmp file, then over the index, then the legacy file goes.
bool rewrite_index(const fs::path& index, const HadMap& entries) {
  const fs::path tmp = index_rewrite_path(index);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // The sync comes before the rename, so the index name never refers to data that may not have
  // reached the disk.
  bool ok = write_all(fd, had_lines_text(entries)) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  // The legacy file is removed only after this rename succeeds; until then its entries still exist
  // on disk in the old form.
  if (!ok || ::rename(tmp.c_str(), index.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  ::unlink(index_legacy_path(index).c_str());
  return true;
}

}  // namespace

std::optional<fs::path> app_roaming_dir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // Only an absolute path is accepted; a relative or empty value falls back to ".config" in the
  // home folder.
  if (config && *config == '/') return fs::path(config) / "com.tallowmere.quorins";
  auto home = platform::home_folder();
  if (!home) return std::nullopt;
  return *home / ".config" / "com.tallowmere.quorins";
}

std::optional<fs::path> label_index_path(const std::string& label) {
  auto dir = app_roaming_dir();
  if (!dir) return std::nullopt;
  return *dir / (label == "main" ? std::string("backup-index.jsonl") : "backup-index-" + label + ".jsonl");
}

std::optional<fs::path> family_index_path(const std::string& name) {
  auto dir = app_roaming_dir();
  if (!dir) return std::nullopt;
  return *dir / ("backup-index-family-" + name + ".jsonl");
}

// Only the last extension changes: "backup-index-a.b.jsonl" becomes "backup-index-a.b.tmp".
fs::path index_rewrite_path(const fs::path& index) { return fs::path(index).replace_extension(".tmp"); }
fs::path index_legacy_path(const fs::path& index) { return fs::path(index).replace_extension(".json"); }

HadMap read_had_list(const fs::path& index) {
  HadMap out;
  // Read first so that lines in the newer file win for the same id.
  read_legacy(index_legacy_path(index), out);
  auto text = read_text_file(index.string());
  if (!text) return out;
  for (std::string_view line : split_lines(*text)) {
    auto v = parse_object_line(line);
    // A damaged line is skipped alone, so an append cut short costs one entry and not the list.
    if (!v) continue;
    auto id = v->find("id");
    if (id == v->end() || !id->is_string()) continue;
    auto row = row_of(*v);
    if (!row) continue;
    out[id->get<std::string>()] = std::move(*row);
  }
  return out;
}

// Three reasons: a legacy file still to be merged, a last line without its line break, which the
// next append would run into, or too many surplus lines. With 2000 entries, 3000 lines are
// accepted and 3001 are not.
bool index_needs_rewrite(const fs::path& index, size_t entries) {
  std::error_code ec;
  if (fs::exists(index_legacy_path(index), ec)) return true;
  const std::string text = read_text_file(index.string()).value_or("");
  if (!text.empty() && text.back() != '\n') return true;
  return split_lines(text).size() > entries + 1000;
}

IndexWriter::~IndexWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void IndexWriter::append(const std::string& id, const HadRecord& rec) {
  if (fd_ >= 0) {
    if (auto line = had_json_line(id, rec)) {
      line->push_back('\n');
      (void)write_all(fd_, *line);  // a lost line only means the file is fetched again later
    }
  }
  // Recorded in memory whatever happened to the line, so the rest of the pull sees the file as
  // stored.
  entries[id] = rec;
  by_sha[rec.sha] = id;
}

std::unique_ptr<IndexWriter> index_in_memory(HadMap entries) {
  auto w = std::make_unique<IndexWriter>();
  w->entries = std::move(entries);
  // Several ids may share one sha; the last one visited is kept.
  for (const auto& [id, rec] : w->entries) w->by_sha[rec.sha] = id;
  return w;
}

std::unique_ptr<IndexWriter> index_open(const fs::path& index, HadMap entries) {
  // Built first, so each early return below still gives a working writer with no file behind it.
  auto w = index_in_memory(std::move(entries));
  std::error_code ec;
  fs::create_directories(index.parent_path(), ec);
  if (ec) return w;
  // If a needed rewrite fails, the file isn't opened, since appending could join a new record to a
  // broken line. The rewrite also has to come before the open because it puts a new file under the
  // index name.
  if (index_needs_rewrite(index, w->entries.size()) && !rewrite_index(index, w->entries)) return w;
  w->fd_ = ::open(index.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  return w;
}

}  // namespace q::backup
