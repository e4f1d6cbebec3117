// The staging folder for plain copies of items and the rule for paths that point into it.
#pragma once

#include <filesystem>
#include <string_view>

#include "safe/safe.h"

namespace q::safe {

// "<app data>/safe-open/<owner>": each person's own staging folder (not created here).
PathOr staging_folder(std::string_view label);

// The path itself when, component by component, it lies in the caller's staging folder and
// has no ".." component; else "not ours" (or the resolver's text).
PathOr safe_out_check(std::string_view label, const std::filesystem::path& path);

// Copies the file into the person's Downloads folder under a free name, never replacing a file
// there. Answers the copy's path, "I can't find your Downloads folder." or the system's text.
PathOr copy_to_downloads(const std::filesystem::path& from);

}  // namespace q::safe
