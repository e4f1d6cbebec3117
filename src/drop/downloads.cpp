#include "drop/downloads.h"

#include <unistd.h>

#include <system_error>

#include "common/files.h"
#include "common/text.h"
#include "platform/known_folders.h"

namespace fs = std::filesystem;

namespace q::drop {

std::optional<fs::path> download_folder() {
  return platform::known_folder(platform::KnownFolder::Downloads);
}

PathResult start_download(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return {{}, ec.message()};
  // A reserved name, so WebKit only ever replaces our own file; owner-only, as what a page saves
  // (the bot with its memories) is the person's alone.
  CreatedFile f = create_unique_file(folder, kDownloadPartName, 0600);
  if (!f.ok()) return {{}, f.error};
  ::close(f.fd);
  return {f.path, {}};
}

std::string download_name(std::string_view suggested) { return safe_file_name(suggested); }

PathResult keep_download(const fs::path& part, std::string_view suggested) {
  return move_to_unique_path(part, part.parent_path(), download_name(suggested));
}

void drop_download(const fs::path& part) {
  std::error_code ec;
  fs::remove(part, ec);
}

}  // namespace q::drop
