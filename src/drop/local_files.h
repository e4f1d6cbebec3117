// Which local files the pages may read, and the picture walk of jobs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace q {
class FolderListing;
}

namespace q::drop {

inline constexpr const char* kCantFindText = "I can't find that file.";
inline constexpr const char* kNotAFileText = "That isn't a file.";
inline constexpr const char* kNotOursText = "not ours";

// Where the Codex app keeps the pictures it generated: $CODEX_HOME/generated_images, else
// ~/.codex/generated_images; none when neither is known.
std::optional<std::filesystem::path> codex_images_dir();

// png, jpg, jpeg, webp in any letter case.
bool is_picture_name(const std::filesystem::path& path);

// Whether the pages may read the file: a path an agent's waiting request named (exactly as it
// named it), or a picture whose real location is inside the Codex app's picture folder.
bool may_read_file(std::string_view path);

// The real (canonical) form of an absolute path inside Pictures/Quorins or Documents/Quorins
// Drop (the folders themselves included); none otherwise.
std::optional<std::filesystem::path> path_in_bot_folders(std::string_view path);

// Whether opening the file would run code (it is then shown in its folder instead): no
// extension, a blocked extension, or the execute bit. `path` is a real file's path.
bool runs_code(const std::filesystem::path& path);

// Pictures one sub-folder below `folder` written at or after `threshold` (100 ns steps since
// 1601), in listing order, one at a time. Unreadable entries are skipped.
struct WalkedPicture {
  uint64_t write_time = 0;
  std::filesystem::path path;
};
class PictureWalk {
 public:
  PictureWalk(std::filesystem::path folder, uint64_t threshold);
  ~PictureWalk();
  PictureWalk(PictureWalk&&) noexcept;
  std::optional<WalkedPicture> next();

 private:
  std::filesystem::path folder_;
  uint64_t threshold_;
  std::unique_ptr<FolderListing> top_;
  std::unique_ptr<FolderListing> sub_;
  std::filesystem::path sub_path_;
};
inline PictureWalk walk_pictures(std::filesystem::path folder, uint64_t threshold) {
  return PictureWalk(std::move(folder), threshold);
}

}  // namespace q::drop
