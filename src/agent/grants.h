// Paths an outside agent named in a request that still waits for the page: the pages may read
// exactly these files. Process-wide, in memory only, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace q::agent {

// At most this many grants are kept; a new one beyond it pushes out the oldest.
inline constexpr size_t kMaxReadGrants = 64;

// Appends the path exactly as given (no normalisation); the same path may be granted twice.
void grant_read_path(std::string_view path);
// Removes the oldest entry equal to the path byte for byte; later duplicates stay.
void revoke_read_path(std::string_view path);
// Whether some entry equals the path byte for byte.
bool is_read_path_granted(std::string_view path);
// A copy of the list, oldest first.
std::vector<std::string> granted_read_paths();

}  // namespace q::agent
