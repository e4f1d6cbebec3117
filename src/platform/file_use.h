// Whether a file is held open by another program (as an app that has a document open would).
#pragma once

#include <filesystem>

namespace q::platform {

// True when a process other than this one has the file open. False when nobody does, and also
// when the file cannot be looked at.
bool file_open_elsewhere(const std::filesystem::path& path);

}  // namespace q::platform
