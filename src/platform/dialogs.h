// Standard dialogs of the desktop.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace q::platform {

// Event-loop thread only. Shows a folder chooser titled `title` and calls `done` once, on the
// event-loop thread, with the chosen folder's path, or none when the person cancelled.
void pick_folder(const std::string& title, std::function<void(std::optional<std::string>)> done);

// Event-loop thread only. Shows a message window of its own, titled `title`, with a headline,
// the text and one button per label (the last is the default), and calls `done` once, on the
// event-loop thread, with the index of the button pressed, or -1 when the window was closed.
void show_message(const std::string& title, const std::string& headline, const std::string& text,
                  const std::vector<std::string>& buttons, std::function<void(int)> done);

}  // namespace q::platform
