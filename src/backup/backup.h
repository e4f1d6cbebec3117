// Phone backup: photos and videos pulled from the person's phone into their picture folder
// (or a place they chose), an index per phone, checks by SHA-256, and browsing by month.
#pragma once

#include "backup/places.h"
#include "shell/app.h"
#include "shell/dispatcher.h"

namespace q::backup {

// backup_pull, backup_place_set, backup_show, backup_folder, backup_list, backup_verify,
// backup_forget.
void register_backup_commands(shell::Dispatcher& dispatcher);

// Start-up: lets the pages load files from every custom place's receiving folder
// (allow_folder of custom_backup_place for each entry of load_backup_places).
void allow_backup_places(shell::AppApi& app);

}  // namespace q::backup
