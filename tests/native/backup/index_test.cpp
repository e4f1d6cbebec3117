// The index and hash-cache files: loading, tidying rewrites, legacy migration, sharing.
#include <thread>

#include "backup/hash_cache.h"
#include "backup/index.h"
#include "backup_env.h"

namespace q::test {
namespace {

using backup::index_needs_rewrite;
using backup::read_had_list;

// The keys stand in the order the index writes them, so a line built here can also be compared
// with a rewritten file. `extra` goes before the closing brace and brings its own comma. The path
// isn't escaped, so it must hold no quotes or backslashes.
std::string line(const std::string& id, uint64_t size, const std::string& path, const std::string& extra = "") {
  return "{\"id\":\"" + id + "\",\"size\":" + std::to_string(size) + ",\"sha\":\"" + std::string(64, 'a') +
         "\",\"path\":\"" + path + "\"" + extra + "}";
}

// Counts line feeds, so a last line without one isn't counted.
size_t line_count(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

class IndexFiles : public BackupHome {
 protected:
  fs::path index() const { return app_dir() / "backup-index.jsonl"; }
};

TEST_F(IndexFiles, LinesLoadByTheirRules) {
  // `rewrite` is what index_needs_rewrite should say once the file is loaded. Bad or superseded
  // lines alone don't ask for it here, but a missing final line feed does, even after a complete
  // record, since the next append would run on in the same line.
  struct Row {
    const char* what;
    std::string text;
    std::map<std::string, uint64_t> sizes;  // id -> size
    bool rewrite;
  };
  // A bad line costs just itself: a repeated key, text after the object, a negative size or a
  // missing path skips that line, and loading goes on. Blank lines are passed over, and a CRLF
  // line end is accepted.
  const std::vector<Row> rows = {
      {"two lines", line("111", 1, "/a") + "\n" + line("222", 2, "/b") + "\n", {{"111", 1}, {"222", 2}}, false},
      {"same id three times: the last wins",
       line("111", 1, "/a") + "\n" + line("111", 2, "/a") + "\n" + line("111", 3, "/c") + "\n", {{"111", 3}}, false},
      {"torn last line", line("111", 1, "/a") + "\n" + "{\"id\":\"222\",\"si", {{"111", 1}}, true},
      {"complete last line without its line feed", line("111", 1, "/a") + "\n" + line("222", 2, "/b"),
       {{"111", 1}, {"222", 2}}, true},
      {"extra key kept, missing path skipped",
       line("111", 1, "/a", ",\"mt\":5") + "\n{\"id\":\"222\",\"size\":2,\"sha\":\"x\"}\n", {{"111", 1}}, false},
      {"repeated key, trailing text, negative size, blank and CRLF lines",
       line("111", 1, "/a", ",\"id\":\"333\"") + "\n" + line("222", 2, "/b") + " x\n" +
           "{\"id\":\"444\",\"size\":-1,\"sha\":\"s\",\"path\":\"/p\"}\n\n" + line("555", 5, "/e") + "\r\n",
       {{"555", 5}}, false},
      {"empty", "", {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    write_file(index(), row.text);
    const HadMap got = read_had_list(index());
    std::map<std::string, uint64_t> sizes;
    for (const auto& [id, rec] : got) sizes[id] = rec.size;
    EXPECT_EQ(sizes, row.sizes);
    // The second argument is the number of entries loaded, which the file's line count is held
    // against.
    EXPECT_EQ(index_needs_rewrite(index(), got.size()), row.rewrite);
  }
  write_file(index(), line("111", 3, "/x") + "\n");
  // The rows above compare just ids and sizes, so the path is checked here.
  EXPECT_EQ(read_had_list(index()).at("111").path, "/x");
}

TEST_F(IndexFiles, SupersededLinesTriggerARewriteOnlyPastAThousand) {
  std::string text;
  // 500 ids with three lines each make 1,500 lines for 500 entries, so 1,000 lines are superseded,
  // which is still allowed.
  for (int i = 0; i < 500; ++i)
    for (int k = 0; k < 3; ++k) text += line(std::to_string(1000 + i), 1, "/p") + "\n";
  write_file(index(), text);
  EXPECT_EQ(read_had_list(index()).size(), 500u);
  EXPECT_FALSE(index_needs_rewrite(index(), 500));  // 1,500 lines
  // The unreadable line adds no entry but counts as a line, which takes the surplus to 1,001.
  write_file(index(), text + "not json\n");
  EXPECT_TRUE(index_needs_rewrite(index(), 500));  // 1,501 lines

  // The rewrite keeps one line per entry, and appending goes on after it.
  auto writer = backup::index_open(index(), read_had_list(index()));
  ASSERT_TRUE(writer->on_disk());
  writer->append("9999", HadRecord{std::string(64, 'b'), "/q", 7});
  // Ends the writer before the file is read back.
  writer.reset();
  const std::string after = slurp_file(index());
  // 500 entries kept by the rewrite plus the one appended after it.
  EXPECT_EQ(line_count(after), 501u);
  EXPECT_EQ(read_had_list(index()).size(), 501u);
  // A finished rewrite must leave no temporary file beside the index.
  EXPECT_FALSE(fs::exists(app_dir() / "backup-index.tmp"));
}

TEST_F(IndexFiles, TornFileIsRewrittenAndLegacyFileMigrated) {
  // A torn last line is dropped by the rewrite at the next open.
  write_file(index(), line("111", 1, "/a") + "\n{\"id\":\"2");
  // The returned writer is dropped at once; the rewrite done while opening is what counts here.
  backup::index_open(index(), read_had_list(index()));
  EXPECT_EQ(slurp_file(index()), line("111", 1, "/a") + "\n");

  // The old single-object file: loaded, written as lines, then removed.
  const fs::path other = app_dir() / "backup-index-p2.jsonl";
  // The old file has the name of the index with .json in place of .jsonl, and holds one object
  // that maps each id to its record.
  const fs::path legacy = app_dir() / "backup-index-p2.json";
  write_file(legacy, "{\"777\":{\"size\":9,\"sha\":\"" + std::string(64, 'c') + "\",\"path\":\"/l\"}}  \n");
  // The .jsonl file doesn't exist yet, so this entry comes from the old file.
  EXPECT_EQ(read_had_list(other).size(), 1u);
  // One entry is far from the limit for superseded lines; the old file alone is the reason to
  // rewrite, and so the move happens at the next open.
  EXPECT_TRUE(index_needs_rewrite(other, 1));
  backup::index_open(other, read_had_list(other));
  EXPECT_EQ(slurp_file(other), "{\"id\":\"777\",\"size\":9,\"sha\":\"" + std::string(64, 'c') + "\",\"path\":\"/l\"}\n");
  EXPECT_FALSE(fs::exists(legacy));

  // A legacy file with one incomplete row contributes nothing.
  write_file(legacy, "{\"777\":{\"size\":9,\"sha\":\"c\",\"path\":\"/l\"},\"778\":{\"size\":1,\"sha\":\"d\"}}");
  // The index written by the move has to go, so that the read turns to the old file again.
  fs::remove(other);
  // Stricter than the line format: the second row lacks its path, and the complete first row is
  // dropped with it.
  EXPECT_TRUE(read_had_list(other).empty());

  // No index yet: opening creates it empty.
  const fs::path fresh = app_dir() / "backup-index-family-Ann.jsonl";
  auto writer = backup::index_open(fresh, read_had_list(fresh));
  EXPECT_TRUE(writer->on_disk());
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_EQ(fs::file_size(fresh), 0u);
}

class HashCache : public BackupHome {
 protected:
  fs::path index() const { return app_dir() / "backup-index.jsonl"; }
  fs::path cache_file() const { return app_dir() / "backup-index.checked.jsonl"; }
  // Fixed at mt 100, so rows differ just in path, size and digest. Like line(), it doesn't escape
  // the path.
  static std::string seen_line(const std::string& path, uint64_t size, char sha = 'a') {
    return "{\"path\":\"" + path + "\",\"size\":" + std::to_string(size) + ",\"mt\":100,\"sha\":\"" +
           std::string(64, sha) + "\"}";
  }
};

TEST_F(HashCache, LoadsOnceAndAppendsInTheLineFormat) {
  EXPECT_EQ(backup::checked_path(app_dir() / "backup-index-family-Ana.jsonl").filename(),
            "backup-index-family-Ana.checked.jsonl");
  // Loading creates the cache file when there is none, empty and ready for appends.
  auto cache = backup::load_checked(index());
  EXPECT_TRUE(cache->map.empty());
  ASSERT_TRUE(fs::exists(cache_file()));
  EXPECT_EQ(fs::file_size(cache_file()), 0u);

  {
    // The cache is shared between threads, so its mutex is held around the append.
    std::lock_guard lk(cache->mu);
    // The quotes in the path must be escaped on disk. The time is too large for a double, which
    // would round it to 1700000000000000000 and lose the final 100, so it has to stay an integer
    // throughout.
    backup::append_seen(*cache, backup::Seen{"/p/\"q\".jpg", 5, 1700000000000000100ull, std::string(64, 'e')});
  }
  EXPECT_EQ(slurp_file(cache_file()), "{\"path\":\"/p/\\\"q\\\".jpg\",\"size\":5,\"mt\":1700000000000000100,\"sha\":\"" +
                                          std::string(64, 'e') + "\"}\n");

  // The same shared cache for every caller, also two at once.
  std::shared_ptr<backup::CheckedCache> a, b;
  std::thread t1([&] { a = backup::load_checked(index()); });
  // The same file spelled with an extra "." must lead to the same cache; two caches would each
  // append to one file without knowing the other's entries.
  std::thread t2([&] { b = backup::load_checked(app_dir() / "." / "backup-index.jsonl"); });
  t1.join();
  t2.join();
  // Compares pointers: both threads must get the very object loaded above, not an equal copy.
  EXPECT_EQ(a, cache);
  EXPECT_EQ(b, cache);
}

TEST_F(HashCache, RecordsAreReadByTheirRulesAndTidiedPastFiveThousand) {
  struct Row {
    const char* what;
    std::string text;
    std::map<std::string, uint64_t> sizes;  // path -> size
    size_t lines_after;                     // lines in the file after loading
  };
  std::string many;
  // 5,001 lines for one entry are 5,000 too many, which is still allowed. The next row adds one
  // more line, and the file shrinks to a single line with the later size, 2.
  for (int i = 0; i < 5001; ++i) many += seen_line("/same", 1) + "\n";
  // In the torn row the last record is complete and lacks just its line feed, so two counted lines
  // prove the rewrite; untouched, the file would count as one. In the last row the skipped and
  // superseded lines stay in the file, so all four remain.
  const std::vector<Row> rows = {
      {"5,001 lines for one path stay", many, {{"/same", 1}}, 5001},
      {"5,002 lines for one path become one", many + seen_line("/same", 2) + "\n", {{"/same", 2}}, 1},
      {"torn last line: rewritten", seen_line("/a", 1) + "\n" + seen_line("/b", 2), {{"/a", 1}, {"/b", 2}}, 2},
      {"extra key kept; missing mt or a repeated path skipped; the later line wins",
       seen_line("/a", 1) + "\n{\"path\":\"/b\",\"size\":2,\"sha\":\"s\"}\n" +
           "{\"path\":\"/c\",\"path\":\"/d\",\"size\":2,\"mt\":1,\"sha\":\"s\"}\n" +
           "{\"path\":\"/a\",\"size\":3,\"mt\":1,\"sha\":\"s\",\"x\":1}\n",
       {{"/a", 3}}, 4},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh index per row: a cache is loaded only once per process.
    const fs::path idx = app_dir() / ("backup-index-r" + std::to_string(n++) + ".jsonl");
    write_file(backup::checked_path(idx), row.text);
    auto cache = backup::load_checked(idx);
    std::map<std::string, uint64_t> sizes;
    for (const auto& [path, seen] : cache->map) sizes[path] = seen.size;
    EXPECT_EQ(sizes, row.sizes);
    EXPECT_EQ(line_count(slurp_file(backup::checked_path(idx))), row.lines_after);
  }
}

TEST_F(HashCache, UnwritableFolderKeepsTheCacheInMemory) {
  // No folder can be made under /proc, not even by root, so opening the file fails whoever runs
  // the test.
  const fs::path idx = "/proc/quorins-no-such-folder/backup-index.jsonl";
  auto cache = backup::load_checked(idx);
  // -1 marks a cache without a file; loading still answers a usable one.
  EXPECT_EQ(cache->fd, -1);
  std::lock_guard lk(cache->mu);
  backup::append_seen(*cache, backup::Seen{"/x", 1, 2, "s"});
  // The append must update the map even though there is nowhere to write the line.
  EXPECT_EQ(cache->map.at("/x").mt, 2u);
}

}  // namespace
}  // namespace q::test
