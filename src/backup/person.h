// Whose backup a command is about: the person id of a window or a named family member, and
// where that person's copies are received.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "backup/places.h"
#include "drop/folders.h"

namespace q::backup {

struct PersonResult {
  std::string person;
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};

// `who` unchanged when given; else "" when the window's picture folder is the main one, else
// the last name of the window's picture folder.
PersonResult backup_person_of(const std::optional<std::string>& who, const std::string& label);

// The person's receiving folder: under their place when they have one, else the default.
drop::PathResult backup_folder_for(const std::string& person, const PlacesMap& places);
inline drop::PathResult backup_folder_for(const std::string& person) {
  return backup_folder_for(person, load_backup_places());
}

}  // namespace q::backup
