// Desktop Entry files (launchers, autostart, URL handlers): the one place that knows how a
// program path is quoted into an Exec line and where the person's folders for them are.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace q::platform::desktop_entry {

// Whether `value` can stand in a Desktop Entry line: no control characters (a line break
// would start a line of the file's own).
bool line_safe(std::string_view value);

// One argument of an Exec line: double-quoted, with the characters the quoting reserves
// (" ` $ \) escaped and "%" doubled, then the value-level escape of backslashes, which
// launchers undo first. Call only with a line_safe value.
std::string exec_argument(std::string_view arg);

// This executable's full path, from /proc/self/exe.
std::optional<std::string> own_exe_path();

// $XDG_CONFIG_HOME (when absolute) or ~/.config; $XDG_DATA_HOME (when absolute) or
// ~/.local/share. Nothing without either.
std::optional<std::filesystem::path> config_home();
std::optional<std::filesystem::path> data_home();

}  // namespace q::platform::desktop_entry
