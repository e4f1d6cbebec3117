// Files the pages hand over as downloads (the bot file of "Save to file"): WebKit writes each into
// a hidden part file of the person's Download folder, which then moves to the page's name, or to
// "name (2).ext" and on when that is taken. A file already there is never replaced, also not
// one that appears while the download runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "drop/folders.h"

namespace q::drop {

inline constexpr const char* kDownloadPartName = ".quorins-download.part";

// The Download folder (XDG_DOWNLOAD_DIR of user-dirs.dirs, else ~/Downloads); none without a home.
std::optional<std::filesystem::path> download_folder();

// Creates `folder` when missing and a new empty owner-only part file under a free name in it.
// Answers its path, or the system's text.
PathResult start_download(const std::filesystem::path& folder);

// The name a download is kept under: the page's suggestion cleaned as one file name.
std::string download_name(std::string_view suggested);

// Moves a finished part file to a free name beside it. Answers the final path, or the system's
// text with the part file left where it was.
PathResult keep_download(const std::filesystem::path& part, std::string_view suggested);

// Removes a part file whose download failed or was refused; a missing one is fine.
void drop_download(const std::filesystem::path& part);

}  // namespace q::drop
