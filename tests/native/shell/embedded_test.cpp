// The compiled-in front end against the build folder it was made from, and the serving rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "shell/embedded.h"

namespace fs = std::filesystem;
using namespace q::shell;

namespace {

// Checks the table of compiled-in front-end files against the build folder on disk, then the path
// fallbacks, the content types and the refusal of damaged data. The first two tests go through
// find_embedded and serve_embedded and are skipped when have_front_end is false. The last two run
// in any build, since they hand their own paths and bytes to mime_for and decompress.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool have_front_end() { return std::string(QUORINS_WEB_DIST) != "-" && !embedded_files().empty(); }

}  // namespace

TEST(EmbeddedFiles, EveryBuiltFileIsServedByteForByte) {
  if (!have_front_end()) GTEST_SKIP() << "built without the front end";
  const fs::path dist = QUORINS_WEB_DIST;
  size_t on_disk = 0;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    ++on_disk;
    const std::string path = "/" + fs::relative(e.path(), dist).generic_string();
    const EmbeddedFile* f = find_embedded(path);
    ASSERT_NE(f, nullptr) << path;
    // The stored form may be up to 15 bytes larger than the file, as compression can add a little
    // to tiny or already packed data: 100 bytes on disk may take 115, not 116.
    EXPECT_LT(f->size, e.file_size() + 16) << path << " is stored compressed";
    auto served = serve_embedded(path);
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->path, path);
    // Compared inside EXPECT_TRUE so that a mismatch prints the path, not two whole file bodies.
    EXPECT_TRUE(served->body == read_all(e.path())) << path;
  }
  // The loop showed that each disk file is in the table; equal counts then rule out leftover
  // entries with no file behind them.
  EXPECT_EQ(on_disk, embedded_files().size());
  // Sorted, so lookups by exact path work.
  auto files = embedded_files();
  // Strictly less, so a duplicate path fails as well.
  for (size_t i = 1; i < files.size(); ++i) EXPECT_LT(files[i - 1].path, files[i].path);
}

TEST(EmbeddedFiles, FallbackRules) {
  if (!have_front_end()) GTEST_SKIP() << "built without the front end";
  struct Case {
    const char* asked;
    const char* served;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/pins", "/pins.html"},
      {"popchat", "/popchat.html"},
      {"/assets/main-mistyped.js", "/index.html"},
      {"/nothing/here", "/index.html"},
      {"/index.html", "/index.html"},
  };
  // A missing leading slash is accepted and ".html" is filled in, so "popchat" gives
  // /popchat.html. Unmatched paths, even a mistyped script, still succeed with /index.html.
  for (const auto& c : cases) {
    auto s = serve_embedded(c.asked);
    ASSERT_TRUE(s) << c.asked;
    EXPECT_EQ(s->path, c.served) << c.asked;
  }
  // Pages name their hashed scripts and style sheets, and every name they give is in the table.
  const std::string index = serve_embedded("/index.html")->body;
  size_t at = 0, named = 0;
  while ((at = index.find("\"/assets/", at)) != std::string::npos) {
    const size_t end = index.find('"', at + 1);
    // Cuts out the text between the quotes: with the opening quote at 10 and the closing one at
    // 25, it takes 14 characters from 11.
    const std::string path = index.substr(at + 1, end - at - 1);
    EXPECT_NE(find_embedded(path), nullptr) << path;
    EXPECT_NE(path.find('-'), std::string::npos) << path;
    ++named, at = end;
  }
  // Without this, a page naming no assets would pass with the loop never run.
  EXPECT_GE(named, 3u);
}

TEST(EmbeddedFiles, ContentTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/style-AbCd1234.css", "text/css"},
      {"/assets/main-AbCd1234.js", "text/javascript"},
      {"/ort/ort-wasm-simd-threaded.asyncify.mjs", "text/javascript"},
      {"/ort/ort-wasm-simd-threaded.asyncify.wasm", "application/wasm"},
      {"/assets/rps-rock-BPfN79ZR.webp", "image/webp"},
      {"/ears/silero_vad_v5.onnx", "application/octet-stream"},
      {"/assets/FILE.JS", "text/javascript"},
      {"/dir.v2/noext", "application/octet-stream"},
      // A phone's videos as the backups gallery plays them.
      {"/home/a/Pictures/Quorins/Phone/2024/07/IMG_0001.MOV", "video/quicktime"},
      {"/p/clip.m4v", "video/mp4"},
      {"/p/clip.mkv", "video/x-matroska"},
      {"/p/clip.3gp", "video/3gpp"},
  };
  // The extension matches in either case, and a dot in a folder name does not count as one:
  // /dir.v2/noext falls back to application/octet-stream.
  for (const auto& [path, mime] : cases) EXPECT_EQ(mime_for(path), mime) << path;
}

TEST(EmbeddedFiles, DamagedBytesAreNotServed) {
  static const unsigned char junk[] = {0xff, 0xff, 0xff, 0x00, 0x12};
  EXPECT_FALSE(decompress(EmbeddedFile{"/x", junk, sizeof junk}));
}
