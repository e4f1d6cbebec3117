/*
 * Settles where received files land and gives each a name that isn't taken. user_folder joins a
 * known base folder with a sub-folder name that person_folder keeps in a mutex-guarded map, so a
 * window must be named before its first lookup or its files go under the raw label.
 * unique_file_path just looks for a free name; move_to_unique_path and create_unique_file then try
 * to claim it, and pick again when another writer got there first.
 */
#include "drop/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

#include "common/files.h"
#include "common/text.h"
#include "platform/known_folders.h"

namespace fs = std::filesystem;

namespace q::drop {

namespace {

struct PersonNames {
  std::mutex mu;
  // The transparent comparator lets a string_view label be looked up without building a string.
  std::map<std::string, std::string, std::less<>> by_label;
};

PersonNames& person_names() {
  static auto* names = new PersonNames();  // never destroyed: used from worker threads
  return *names;
}

std::string errno_text(int err) { return IoError{std::error_code(err, std::system_category())}.text(); }

// Whether anything (a dangling link included) is at the path.
bool taken(const fs::path& p) {
  // A failed lstat counts as free whatever the cause, such as a missing folder; the claim that
  // follows then reports the real error.
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// `ext` brings its own dot: stem "cat", ext ".png" and n "2" give "cat (2).png".
fs::path numbered(const fs::path& folder, const std::string& stem, const std::string& ext, const std::string& n) {
  return folder / (stem + " (" + n + ")" + ext);
}

// Enough tries to step past names that other writers take while we look.
constexpr int kFreeNameTries = 100;

// Moves without replacing: EEXIST when the target is there.
int rename_noreplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  // These three errors mean the flag isn't supported here. Other errors go straight back, EEXIST
  // among them, which makes the callers try another name.
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  // A file system without that flag: a hard link fails on an existing name just the same.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  err = errno;
  // EPERM is how Linux reports a file system without hard links. An EEXIST from link returns here,
  // so the last resort below isn't tried on a taken name.
  if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP) return err;
  // Neither works here (some removable-disk file systems): look, then move.
  if (taken(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::optional<fs::path> picture_base_folder() {
  auto base = platform::known_folder(platform::KnownFolder::Pictures);
  if (!base) return std::nullopt;
  return *base / "Quorins";
}

std::optional<fs::path> drop_base_folder() {
  auto base = platform::known_folder(platform::KnownFolder::Documents);
  if (!base) return std::nullopt;
  return *base / "Quorins Drop";
}

PathResult user_folder(std::string_view label, bool pictures) {
  auto base = pictures ? picture_base_folder() : drop_base_folder();
  if (!base) return {{}, kNoFoldersText};
  fs::path folder = *base;
  if (label != "main") {
    std::string sub(label);
    {
      auto& names = person_names();
      // The name is copied out under the lock, which is released before the disk work below.
      std::lock_guard lk(names.mu);
      auto it = names.by_label.find(label);
      if (it != names.by_label.end()) sub = it->second;
    }
    folder /= sub;
  }
  // create_directories reports no error for a folder that exists already, so this can run on each
  // call.
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return {{}, IoError{ec}.text()};
  return {folder, {}};
}

void person_folder(std::string_view label, std::string_view name) {
  if (label == "main") return;
  auto& names = person_names();
  std::lock_guard lk(names.mu);
  // A later name replaces the earlier one for lookups from now on; a folder already created under
  // the old name stays where it is.
  names.by_label.insert_or_assign(std::string(label), safe_file_name(name));
}

PathResult phone_backup_folder(std::string_view who, const std::optional<fs::path>& custom_place) {
  const std::string leaf = who.empty() ? std::string("Phone") : std::string(who);
  // A custom place is answered without touching the disk, so the caller has to create it.
  if (custom_place) return {*custom_place / leaf, {}};
  // Uses "main" for everyone: a backup sits under the base picture folder by `who`, not in the
  // sub-folder that person_folder chose.
  auto pictures = user_folder("main", true);
  if (!pictures.ok()) return pictures;
  if (who.empty()) return {pictures.path / "Phone", {}};
  return {pictures.path / std::string(who) / "Phone", {}};
}

fs::path unique_file_path(const fs::path& folder, std::string_view name) {
  const std::string n(name);
  fs::path candidate = folder / n;
  if (!taken(candidate)) return candidate;
  const auto dot = n.rfind('.');
  // A leading dot is part of the name, so ".notes" becomes ".notes (2)". Just the last dot splits:
  // "a.tar.gz" becomes "a.tar (2).gz".
  const bool split = dot != std::string::npos && dot != 0;
  const std::string stem = split ? n.substr(0, dot) : n;
  const std::string ext = split ? n.substr(dot) : std::string();
  for (int i = 2; i < 10000; ++i) {
    candidate = numbered(folder, stem, ext, std::to_string(i));
    if (!taken(candidate)) return candidate;
  }
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // This last name is answered without a look at the disk; the claiming step in the two functions
  // below still detects a clash.
  return numbered(folder, stem, ext, std::to_string(ns < 0 ? 0 : ns));
}

PathResult move_to_unique_path(const fs::path& from, const fs::path& folder, std::string_view name) {
  // Starting at EEXIST lets the loop begin, and it is also the error reported when all tries lose
  // the race. Any other error ends the loop at once, since a new name wouldn't help.
  int err = EEXIST;
  for (int i = 0; i < kFreeNameTries && err == EEXIST; ++i) {
    const fs::path to = unique_file_path(folder, name);
    err = rename_noreplace(from, to);
    if (err == 0) return {to, {}};
  }
  return {{}, errno_text(err)};
}

CreatedFile create_unique_file(const fs::path& folder, std::string_view name, mode_t mode) {
  int err = EEXIST;
  for (int i = 0; i < kFreeNameTries && err == EEXIST; ++i) {
    const fs::path to = unique_file_path(folder, name);
    // O_EXCL makes the check and the creation one step and also fails on a symbolic link. The
    // process umask still trims `mode`.
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    // The caller owns the descriptor from here and must close it.
    if (fd >= 0) return {fd, to, {}};
    err = errno;
  }
  return {-1, {}, errno_text(err)};
}

}  // namespace q::drop
