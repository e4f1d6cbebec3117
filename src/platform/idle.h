// How long the person has left the keyboard and mouse alone.
#pragma once

#include <cstdint>
#include <optional>

namespace q::platform {

// Whole seconds since the last keyboard or mouse input on this desktop; none when the desktop
// cannot tell (no display, no idle counter).
std::optional<uint64_t> idle_seconds();

}  // namespace q::platform
