// Standard dialogs of the desktop.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace q::platform {

// Event-loop thread only. Shows a folder chooser titled `title` and calls `done` once, on the
// event-loop thread, with the chosen folder's path, or none when the person cancelled.
void pick_folder(const std::string& title, std::function<void(std::optional<std::string>)> done);

}  // namespace q::platform
