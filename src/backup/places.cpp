/*
 * Keeps each person's chosen folder in one JSON file that is read and written as a whole. No map
 * is held between calls, so custom_backup_place and backup_place_reachable read the file again
 * each time, and a change means loading, editing and saving the full map.
 */
#include "backup/places.h"

#include <system_error>

#include "backup/index.h"
#include "backup/jsonl.h"
#include "common/files.h"
#include "common/text.h"

namespace fs = std::filesystem;

namespace q::backup {

std::optional<fs::path> backup_places_path() {
  auto dir = app_roaming_dir();
  if (!dir) return std::nullopt;
  return *dir / "backup-places.json";
}

PlacesMap load_backup_places() {
  auto path = backup_places_path();
  if (!path) return {};
  auto text = read_text_file(path->string());
  if (!text) return {};
  nlohmann::json v = nlohmann::json::parse(*text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return {};
  PlacesMap out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    // One value that is not a string empties the whole result, entries already read included.
    if (!it.value().is_string()) return {};
    out[it.key()] = it.value().get<std::string>();
  }
  return out;
}

std::string backup_places_json(const PlacesMap& places) {
  nlohmann::json v = nlohmann::json::object();
  for (const auto& [who, place] : places) v[who] = place;
  // With the replace handler, invalid UTF-8 in a folder name becomes a replacement character
  // instead of making dump throw.
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> save_backup_places(const PlacesMap& places) {
  auto path = backup_places_path();
  if (!path) return std::string("no app folder");
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return IoError{ec}.text();
  if (auto err = write_atomic(*path, backup_places_json(places))) return err->text();
  return std::nullopt;
}

bool has_backup_place(const PlacesMap& places, const std::string& who) { return places.count(who) > 0; }

fs::path receiving_folder(const std::string& place, const std::string& who) {
  return fs::path(place) / (who.empty() ? std::string("Phone") : who);
}

std::optional<fs::path> custom_backup_place(const std::string& who) {
  const PlacesMap places = load_backup_places();
  auto it = places.find(who);
  if (it == places.end()) return std::nullopt;
  return receiving_folder(it->second, who);
}

bool backup_place_reachable(const std::string& who) {
  const PlacesMap places = load_backup_places();
  auto it = places.find(who);
  if (it == places.end()) return true;
  std::error_code ec;
  // Tests the place itself, not the person's folder under it, which need not exist before the
  // first copy.
  return fs::is_directory(it->second, ec);
}

std::variant<std::string, NameRefused> clean_person_name(const std::string& text) {
  // An empty name would become "file"; it names nobody, so it is refused like "phone".
  if (text.empty()) return NameRefused{"bad name"};
  std::string name = safe_file_name(text);
  std::string lower = name;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // receiving_folder uses "Phone" for the main person, so another person of that name would share
  // the folder. The test follows safe_file_name to catch names that only become "phone" through
  // it.
  if (lower == "phone") return NameRefused{"bad name"};
  return name;
}

}  // namespace q::backup
