// The safe's native side: a per-person store of opaque item files (the pages do all the
// cryptography of the contents), the safe key sealed to this account, and a staging folder
// for plain copies of items while they are open or on their way to Downloads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/dispatcher.h"

namespace q::safe {

// A path, or the text that says why there is none.
struct PathOr {
  std::filesystem::path path;
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};

// Bytes, or the text that says why there are none.
struct BytesOr {
  std::string bytes;
  std::string error;
  bool ok() const { return error.empty(); }
};

// "p2" and "p3" own their safes; every other window ("main", "pins", chats) is the main person's.
std::string safe_owner(std::string_view label);

// The app's local data folder (not created here), or the resolver's text.
PathOr app_data_folder();

// The person's safe folder, after making its "items" folder and every missing parent.
PathOr safe_folder(std::string_view label);

// 16 to 64 of A-Z a-z 0-9 - _, tested byte by byte.
bool valid_item_id(std::string_view id);

// "<items>/<id>.qs" and "<items>/<id>.part"; "bad id" before any folder is touched.
PathOr safe_item_path(std::string_view label, std::string_view id);
PathOr safe_part_path(std::string_view label, std::string_view id);

// At most this many bytes leave the store per read.
inline constexpr uint64_t kMaxRead = 1048576;

// Up to min(len, kMaxRead) bytes from `at` (empty at or past the end), or the system's text.
BytesOr read_at_offset(const std::filesystem::path& path, uint64_t at, uint64_t len);

// Writes all of `bytes` at `at` into an existing file (never creates one). The system's text
// on failure.
std::optional<std::string> write_at_offset(const std::filesystem::path& path, uint64_t at, std::string_view bytes);

// safe_items, safe_read, safe_part_open, safe_part_write, safe_part_cut, safe_part_done,
// safe_patch, safe_remove; safe_lock_kind, safe_sealed, safe_seal, safe_unseal;
// safe_out_new, safe_out_write, safe_out_read, safe_out_stat, safe_out_launch, safe_out_clear,
// safe_take_out, safe_idle_secs.
void register_safe_commands(shell::Dispatcher& dispatcher);

// The parts, for callers that want only some.
void register_safe_store_commands(shell::Dispatcher& dispatcher);
void register_safe_key_commands(shell::Dispatcher& dispatcher);
void register_safe_out_commands(shell::Dispatcher& dispatcher);

}  // namespace q::safe
