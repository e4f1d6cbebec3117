// Settings whose loss hurts (the people list, the age answer, the agents switch, in front),
// kept by the native side as well as in the pages' local storage. WebKit writes local storage
// on its own schedule, so a session that ends at once (a logout) can lose its last half second;
// these values are also written here at once, through an fsync, with the time the page stamped
// on them, and at start the page takes the newer of the two copies.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/dispatcher.h"

namespace q::settings {

// In the app's local data folder: {"<full key>": {"v": text, or null for removed, "at": ms}}.
inline constexpr const char* kKeptFile = "kept-settings.json";

// Whether the window `label` may keep `key`: "quorins.people" for every bot window, and its own
// "adult", "agents" and "ontop" (under "quorins." in "main", "quorins.p2." in "p2", …).
bool may_keep(std::string_view label, std::string_view key);

// The managed state: the folder (empty: the app's local data folder, looked up at each use)
// and the lock of the file.
struct KeptSettings {
  explicit KeptSettings(std::string folder = {}) : folder(std::move(folder)) {}
  std::mutex mu;
  std::string folder;
};
KeptSettings& manage_kept_settings(shell::States& states, std::string folder = {});

// Drops every value kept under the person's prefix ("p2", "p3"): they were removed from this
// computer. The I/O error's text on failure.
std::optional<std::string> forget_person(KeptSettings& kept, std::string_view label);

// keep_setting (key, value: text or null, at: ms), kept_settings () → the file's object.
void register_settings_commands(shell::Dispatcher& dispatcher);

}  // namespace q::settings
