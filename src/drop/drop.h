// Drops and local files: received files written in pieces that survive a restart, the narrow
// reading window the pages get on local files, and opening received files.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "shell/dispatcher.h"

namespace q::drop {

// One open drop: where its bytes go now and where they end up.
struct DropEntry {
  std::filesystem::path temp;    // "<folder>/.quorins-<id>"
  std::filesystem::path folder;  // the person's picture or drop folder
  std::string name;              // final file name, already cleaned
};

// Managed state: the drops between drop_open and drop_done. Memory only.
struct Drops {
  std::mutex mu;
  std::map<std::string, DropEntry, std::less<>> open;
};

// Creates the managed states of this feature (Drops), empty.
void manage_drop_states(shell::States& states);

// person_folder, drop_open, drop_write, drop_done, file_stat, file_read, drop_launch, drop_show.
void register_drop_commands(shell::Dispatcher& dispatcher);

}  // namespace q::drop
