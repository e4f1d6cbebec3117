// Handing files to the desktop: the person's default app, and their file manager.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace q::platform {

// Opens the file (or folder) with the program the desktop associates with it. Does not wait
// for that program. Answers the system's text when it cannot be started.
std::optional<std::string> open_with_default_app(const std::filesystem::path& path);

// Shows the file selected in a file-manager window; where no file manager takes the request,
// opens the folder that holds it instead. Does not wait. Answers the system's text when
// nothing can be started.
std::optional<std::string> show_in_file_manager(const std::filesystem::path& path);

}  // namespace q::platform
