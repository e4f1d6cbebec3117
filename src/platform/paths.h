// Per-user folders of the app, one implementation per platform.
#pragma once

#include <string>

namespace q::platform {

// The app's local data folder (per user, not created here). Throws std::runtime_error with
// the reason when the per-user base folder cannot be found.
std::string app_local_data_folder();

}  // namespace q::platform
