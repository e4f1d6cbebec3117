// Backup places: a folder a person chose for their phone copies instead of the picture folder,
// kept in backup-places.json as {person id: folder}.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace q::backup {

using PlacesMap = std::map<std::string, std::string>;  // person id ("" = main person) -> folder

std::optional<std::filesystem::path> backup_places_path();
// Never fails: a missing, unreadable or malformed file is an empty map.
PlacesMap load_backup_places();
std::string backup_places_json(const PlacesMap& places);
// Writes the file atomically (making its folder). Answers the failure text; "no app folder"
// when the app's folder is unknown.
std::optional<std::string> save_backup_places(const PlacesMap& places);

bool has_backup_place(const PlacesMap& places, const std::string& who);
// The folder under a place that receives the person's copies: place/who, or place/Phone for
// the main person.
std::filesystem::path receiving_folder(const std::string& place, const std::string& who);
// The receiving folder under the person's stored place, or none.
std::optional<std::filesystem::path> custom_backup_place(const std::string& who);
// False only when the person has a place and it is not an existing folder now.
bool backup_place_reachable(const std::string& who);

// A family member's or extra person's name as a person id, or the refusal "bad name".
struct NameRefused {
  std::string text;
};
std::variant<std::string, NameRefused> clean_person_name(const std::string& text);

}  // namespace q::backup
