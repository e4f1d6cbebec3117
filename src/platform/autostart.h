// Starting the app with the person's desktop session: the per-user autostart entry that runs
// this executable with "--startup".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace q::platform {

// Writes the entry for true (pointing at this executable, so a moved one is followed), removes
// it for false, leaves it for nothing. Answers whether the entry exists afterwards and the
// desktop has not switched it off. A disabling the person set in their desktop's startup
// settings survives a rewrite. Failures only show in the answer.
bool start_with_session(std::optional<bool> on);

// The entry text for `exe_path`, keeping the disabling marks of the entry it replaces
// (`previous`, empty for none); nothing when the path cannot be written into an entry.
std::optional<std::string> autostart_entry(std::string_view exe_path, std::string_view previous);

// Whether an entry of this text starts the app: not hidden and not switched off.
bool autostart_entry_enabled(std::string_view text);

}  // namespace q::platform
