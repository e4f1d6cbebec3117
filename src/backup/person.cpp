/*
 * Turns a window label or a given name into a person id, and an id into its receiving folder by
 * passing the stored place, if there is one, to drop::phone_backup_folder.
 */
#include "backup/person.h"

namespace fs = std::filesystem;

namespace q::backup {

PersonResult backup_person_of(const std::optional<std::string>& who, const std::string& label) {
  if (who) return {*who, {}};
  auto main_folder = drop::user_folder("main", true);
  if (!main_folder.ok()) return {{}, main_folder.error};
  auto window_folder = drop::user_folder(label, true);
  if (!window_folder.ok()) return {{}, window_folder.error};
  // Paths are compared, not labels, so another label that resolves to the main folder also means
  // the main person.
  if (window_folder.path == main_folder.path) return {"", {}};
  return {window_folder.path.filename().string(), {}};
}

drop::PathResult backup_folder_for(const std::string& person, const PlacesMap& places) {
  std::optional<fs::path> place;
  if (auto it = places.find(person); it != places.end()) place = fs::path(it->second);
  return drop::phone_backup_folder(person, place);
}

}  // namespace q::backup
