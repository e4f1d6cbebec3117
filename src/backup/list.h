// Browsing the backups: who has copies here, their months with counts and covers, or the
// files of one month. Reads only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <nlohmann/json.hpp>

namespace q::backup {

// Photo and video extensions (any letter case) of regular files; the extension is what
// follows the last dot, and a name whose only dot leads has none.
bool is_backup_media(const std::filesystem::path& path);
bool is_media_name(std::string_view name);
bool is_video_name(std::string_view name);

// The backup items directly inside a folder, greatest file name first.
std::vector<std::filesystem::path> list_media_files(const std::filesystem::path& folder);

struct ListResult {
  nlohmann::json value;
  std::string error;  // empty on success
};
ListResult list_backups(const std::string& label, const std::optional<std::string>& who,
                        const std::optional<std::string>& month, const std::vector<std::string>& also);

}  // namespace q::backup
