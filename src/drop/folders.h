// The person's folders that carry the product's name: Pictures/Quorins for pictures (received
// images, selfies, phone backups) and Documents/Quorins Drop for every other received file,
// with a sub-folder per extra person; and the rule that picks a free file name.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace q::drop {

inline constexpr const char* kNoFoldersText = "I can't find your folders.";

// A path, or the text that says why there is none.
struct PathResult {
  std::filesystem::path path;
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};

// Pictures + "Quorins" and Documents + "Quorins Drop"; none when the known folder is unknown.
// Neither is created here.
std::optional<std::filesystem::path> picture_base_folder();
std::optional<std::filesystem::path> drop_base_folder();

// The folder of the window `label`: the base folder itself for "main", else its sub-folder
// named by `person_folder` (the label itself until then). Created with its parents.
// Fails with kNoFoldersText or the system's text.
PathResult user_folder(std::string_view label, bool pictures);

// Names the sub-folder of an extra person's window (cleaned as a file name). Memory only; the
// main window's name is never stored, since it uses the base folders.
void person_folder(std::string_view label, std::string_view name);

// Where the phone backup of `who` ("" for the main person) is received: the custom place when
// there is one (joined with `who`, or "Phone" for the main person), else Pictures/Quorins/Phone
// or Pictures/Quorins/<who>/Phone. Creates the picture base folder only, never the result.
PathResult phone_backup_folder(std::string_view who,
                               const std::optional<std::filesystem::path>& custom_place = std::nullopt);

// A path in `folder` for a new file called `name`: the name itself when nothing is there, else
// "stem (n).ext" for the first free n from 2 to 9999, else the same pattern with the time in
// nanoseconds. Creates nothing; a caller that must not replace anything uses the two below.
std::filesystem::path unique_file_path(const std::filesystem::path& folder, std::string_view name);

// Moves `from` to a free name in `folder` (as unique_file_path picks it) without ever
// replacing a file, also not one that appears at the chosen name meanwhile. Answers the final
// path, or the system's text with `from` left where it was.
PathResult move_to_unique_path(const std::filesystem::path& from, const std::filesystem::path& folder,
                               std::string_view name);

// Creates a new empty file under a free name in `folder`, never opening an existing one.
// Answers the open descriptor (write only, close-on-exec) and its path, or the system's text.
struct CreatedFile {
  int fd = -1;
  std::filesystem::path path;
  std::string error;
  bool ok() const { return fd >= 0; }
};
CreatedFile create_unique_file(const std::filesystem::path& folder, std::string_view name, mode_t mode = 0666);

}  // namespace q::drop
