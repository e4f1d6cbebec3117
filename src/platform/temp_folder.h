// A folder for short-lived work files that only this user can enter.
#pragma once

#include <filesystem>
#include <optional>

namespace q::platform {

// The app's private folder for scratch files (created when missing, mode 0700, owned by this
// user, never a link): under $XDG_RUNTIME_DIR when that is usable, else under the cache folder.
// None when neither can be made safe.
std::optional<std::filesystem::path> private_temp_folder();

// The same kind of folder, always under the cache folder on disk: for files too big for the
// runtime folder, which is usually kept in memory and small.
std::optional<std::filesystem::path> private_disk_temp_folder();

}  // namespace q::platform
