// One desktop app per person's login: a lock held for the life of the process.
#pragma once

#include <filesystem>
#include <optional>

namespace q::platform {

enum class InstanceLock {
  Taken,          // this process holds it now, until it ends
  HeldElsewhere,  // another process of this person holds it
  Unavailable,    // it could not be made; the caller decides without it
};

// Takes the lock without waiting. The lock is never given back: it ends with the process.
InstanceLock take_single_instance_lock();

// Where the lock lives, or nothing when no folder for it is known.
std::optional<std::filesystem::path> single_instance_lock_path();

}  // namespace q::platform
