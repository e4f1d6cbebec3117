// The person's well-known folders (home, pictures, documents, downloads), resolved the way the
// desktop does it. Nothing here creates a folder.
#pragma once

#include <filesystem>
#include <optional>

namespace q::platform {

enum class KnownFolder { Pictures, Documents, Downloads };

// The home folder: $HOME when it is an absolute path, else the account's home; none when
// neither is known.
std::optional<std::filesystem::path> home_folder();

// The person's folder of that kind (localised names included), or none when it cannot be
// resolved. Read afresh on every call, so a changed setting applies without a restart.
std::optional<std::filesystem::path> known_folder(KnownFolder kind);

}  // namespace q::platform
