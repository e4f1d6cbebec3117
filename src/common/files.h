// Shared file routines: atomic replace, outside apps' settings files, pretty JSON, listings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <sys/types.h>
#include <nlohmann/json.hpp>

namespace q {

// The I/O error of the step that failed. Only "access denied" is ever told apart by callers.
struct IoError {
  std::error_code code;
  bool access_denied() const {
    return code == std::errc::permission_denied || code == std::errc::operation_not_permitted;
  }
  // The system's message followed by " (os error N)".
  std::string text() const;
};

// The system's message for an errno value followed by " (os error N)", as IoError::text.
std::string errno_text(int err);

// Writes every byte to `fd`, retrying after signals. False (errno set) when a write fails.
bool write_all(int fd, std::string_view bytes);

// Writes every byte to `fd` from file offset `at` on (pwrite), retrying after signals. False
// (errno set) when a write fails; an offset past what off_t holds fails with EFBIG.
bool pwrite_all(int fd, std::string_view bytes, uint64_t at);

// Appends what `fd` holds from its position to the end onto `out`, retrying after signals.
// False (errno set) when a read fails.
bool read_all(int fd, std::string& out);

// Replaces the file at `path` with `bytes` through "<path>.part": write, fsync, rename. The
// target is only ever touched by the rename, so it holds the old or the new bytes at every
// moment. An existing target keeps its permission bits; a new file gets `new_mode` (less the
// umask). Concurrent calls for one target are serialised here so they never share a part file.
// Creates no folders.
std::optional<IoError> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                    mode_t new_mode = 0666);

// Writes an outside app's settings file: links are followed, the real file is replaced
// atomically, and where the folder refuses that, the file is rewritten in place (its old bytes
// are put back if that write fails). Answers the failure text, or nothing on success.
std::optional<std::string> write_config_file(const std::filesystem::path& path, std::string_view bytes);

// Indented JSON: two spaces, keys sorted, non-ASCII kept, no trailing line break.
std::string write_json_pretty(const nlohmann::json& value);

// The number as the native side writes it: integers plainly, other numbers shortest
// round-trip with a decimal point or an exponent (1.0, 0.5, 1e21); not finite gives null.
std::string json_number_text(double value);

// One entry of a plain folder listing.
struct ListedEntry {
  std::string name;       // as the file system holds it (bytes)
  unsigned char type = 0; // DT_* value from the listing; DT_UNKNOWN when the system did not say
};

// Plain listing of one folder: every readable record except "." and "..", in file-system
// order. A folder that cannot be opened lists nothing.
class FolderListing {
 public:
  explicit FolderListing(const std::filesystem::path& folder);
  ~FolderListing();
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;
  std::optional<ListedEntry> next_listed_entry();
  int fd() const;  // the open folder, or -1

 private:
  void* dir_ = nullptr;  // DIR*
};

// Plain files of a folder (no folders, no links, no names beginning with "."), with their
// last-write time in 100 ns steps since 1601-01-01 UTC; names made valid UTF-8.
struct VisibleEntry {
  uint64_t write_time = 0;
  std::string name;
};
std::vector<VisibleEntry> list_visible_entries(const std::filesystem::path& folder);

// Seconds and nanoseconds since 1970 as 100 ns steps since 1601.
uint64_t filetime_from_unix(int64_t seconds, int64_t nanoseconds);

}  // namespace q
