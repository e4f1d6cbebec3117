/*
 * Answers the pages' backup commands and lets the pages load files from custom places. A handler
 * reads its arguments from the call, passes the work on or does it here, and replies with JSON or
 * with a failure text. The map of custom places is loaded from storage for each request that needs
 * it, so a place saved by one command is seen by the next without shared state here. An empty name
 * is a valid key in that map.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "backup/backup.h"
#include "backup/list.h"
#include "backup/person.h"
#include "backup/pull.h"
#include "backup/verify.h"
#include "common/files.h"
#include "common/text.h"
#include "drop/folders.h"
#include "platform/desktop.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace q::backup {

namespace {

constexpr const char* kDiskFull = "That folder's disk is full.";

// Works on decoded characters, not bytes, so a space that takes several bytes in UTF-8 is removed
// whole. Text of nothing but white space ends with both indices equal and gives an empty string,
// which place_set treats as no path.
std::string trim_white_space(const std::string& text) {
  std::u32string s = utf8_decode(text);
  size_t a = 0, b = s.size();
  while (a < b && is_unicode_white_space(s[a])) ++a;
  while (b > a && is_unicode_white_space(s[b - 1])) --b;
  return utf8_encode(std::u32string_view(s).substr(a, b - a));
}

// A used-up quota counts as a full disk, since the person meets the same limit either way.
bool disk_full(int err) { return err == ENOSPC || err == EDQUOT; }

// Whether the folder takes a new file: writes ".quorins-test" and removes it again. The
// failure text for the person, if not.
std::optional<std::string> folder_refuses_files(const fs::path& folder) {
  const fs::path test = folder / ".quorins-test";
  // O_NOFOLLOW makes the open fail if the test name is a symbolic link, so the truncation can't
  // empty a file elsewhere.
  const int fd = ::open(test.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  int err = fd < 0 ? errno : 0;
  if (fd >= 0) {
    const ssize_t put = ::write(fd, "ok", 2);
    // A short write sets no errno, so it is counted as a full disk.
    if (put != 2) err = put < 0 ? errno : ENOSPC;
    // Some file systems report a failed write only at close. An earlier error is kept, as it is
    // the real cause.
    if (::close(fd) != 0 && !err) err = errno;
    ::unlink(test.c_str());
  }
  if (!err) return std::nullopt;
  if (disk_full(err)) return std::string(kDiskFull);
  return std::string("That folder won't let me save there.");
}

// Whether `path` begins with `base`, name by name.
bool begins_with(const fs::path& path, const fs::path& base) {
  // Comparing whole names keeps "/pics/Phone2" from passing as part of "/pics/Phone", which a
  // plain text prefix test would allow. Nothing is resolved on disk, so ".." is just another name
  // here and the caller has to deal with it.
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty() && std::next(b) == base.end()) break;  // a trailing separator
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

// Sets or clears a custom place. The folder is tested before the map changes, so a refused folder
// leaves the saved places as they were. A path that is absent, empty or only white space removes
// the entry.
shell::Reply place_set(shell::Call& call) {
  const std::string who_arg = call.text("who");
  const auto path_arg = call.opt_text("path");
  std::string who;
  if (!who_arg.empty()) {
    auto cleaned = clean_person_name(who_arg);
    if (auto* refused = std::get_if<NameRefused>(&cleaned)) return shell::fail(refused->text);
    who = std::get<std::string>(cleaned);
  }
  PlacesMap places = load_backup_places();
  const std::string place = path_arg ? trim_white_space(*path_arg) : std::string();
  if (!place.empty()) {
    std::error_code ec;
    if (!fs::path(place).is_absolute() || !fs::is_directory(place, ec)) return shell::fail("I can't reach that folder.");
    if (auto refused = folder_refuses_files(place)) return shell::fail(*refused);
    // The pages get access now because allow_backup_places covers only the places already saved at
    // start-up.
    call.app().allow_folder(receiving_folder(place, who).string());
    places[who] = place;
  } else {
    places.erase(who);
  }
  if (auto err = save_backup_places(places)) return shell::fail(*err);
  // Worked out from the changed map, so the reply describes the state after this command, also
  // when a place was just removed.
  auto folder = backup_folder_for(who, places);
  if (!folder.ok()) return shell::fail(folder.error);
  return json{{"path", utf8_valid(folder.path.string())}, {"custom", has_backup_place(places, who)}};
}

// Opens a path only if it lies under the pictures folder of "main" or under one of the custom
// places.
shell::Reply show(shell::Call& call) {
  const std::string path = call.text("path");
  auto base = drop::user_folder("main", true);
  if (!base.ok()) return shell::fail(base.error);
  bool inside = begins_with(path, base.path);
  for (const auto& [who, place] : load_backup_places())
    if (!inside && !place.empty()) inside = begins_with(path, place);
  // The prefix test alone would accept "/pics/../other", because its first names match "/pics".
  // Two dots anywhere in the path are therefore refused.
  if (!inside || path.find("..") != std::string::npos) return shell::fail("not a backup");
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return shell::fail("not a backup");
  // A folder is opened itself, while a file is shown in its folder and not launched.
  auto err = fs::is_directory(status) ? platform::open_with_default_app(path) : platform::show_in_file_manager(path);
  if (err) return shell::fail(*err);
  return json(nullptr);
}

// Files below a folder at any depth, not counting pull leftovers and index files.
uint64_t count_files(const fs::path& folder) {
  uint64_t n = 0;
  FolderListing listing(folder);
  while (auto e = listing.next_listed_entry()) {
    const fs::path p = folder / e->name;
    std::error_code ec;
    // Looks at the entry itself and not at a link's target, so a link to a folder counts as one
    // file and a loop of links can't cause endless recursion.
    const auto st = fs::symlink_status(p, ec);
    if (ec) continue;
    if (fs::is_directory(st)) {
      n += count_files(p);
      continue;
    }
    // Takes the text after the last dot: "a.jpg.part" gives "part" and is left out, while a name
    // without a dot gives an empty extension and is counted. The comparison is case-sensitive.
    const auto dot = e->name.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : e->name.substr(dot + 1);
    if (ext != "jsonl" && ext != "part") ++n;
  }
  return n;
}

shell::Reply folder_cmd(shell::Call& call) {
  const bool open = call.flag("open");
  auto pictures = drop::user_folder(call.label, true);
  if (!pictures.ok()) return shell::fail(pictures.error);
  const fs::path folder = pictures.path / "Phone";
  std::error_code ec;
  // An existing folder is no error, so this works before the first backup too, with a count of 0.
  fs::create_directories(folder, ec);
  if (ec) return shell::fail(IoError{ec}.text());
  const uint64_t n = count_files(folder);
  if (open)
    if (auto err = platform::open_with_default_app(folder)) return shell::fail(*err);
  return json{{"path", utf8_valid(folder.string())}, {"n", n}};
}

shell::Reply list_cmd(shell::Call& call) {
  const auto who = call.opt_text("who");
  const auto month = call.opt_text("month");
  const auto also = call.opt_text_list("also");
  // An absent "also" list is the same as an empty one.
  auto r = list_backups(call.label, who, month, also.value_or(std::vector<std::string>{}));
  if (!r.error.empty()) return shell::fail(r.error);
  return r.value;
}

shell::Reply verify_cmd(shell::Call& call) {
  const json items = call.list("items");
  const auto who = call.opt_text("who");
  auto r = verify_for(call.label, who, items);
  // An empty error text means success, so the value is read only after this test; list_cmd and
  // forget_cmd follow the same rule.
  if (!r.error.empty()) return shell::fail(r.error);
  return r.value;
}

shell::Reply forget_cmd(shell::Call& call) {
  const std::string who = call.text("who");
  auto r = forget_backup_person(who, call.label);
  if (!r.error.empty()) return shell::fail(r.error);
  return r.value;
}

}  // namespace

void register_backup_commands(shell::Dispatcher& d) {
  d.add("backup_pull", shell::Mode::S, backup_pull);
  d.add("backup_place_set", shell::Mode::A, place_set);
  d.add("backup_show", shell::Mode::A, show);
  d.add("backup_folder", shell::Mode::A, folder_cmd);
  d.add("backup_list", shell::Mode::A, list_cmd);
  d.add("backup_verify", shell::Mode::A, verify_cmd);
  d.add("backup_forget", shell::Mode::A, forget_cmd);
}

void allow_backup_places(shell::AppApi& app) {
  // An entry for which no folder comes back is skipped, so it doesn't keep the others from being
  // allowed.
  for (const auto& [who, place] : load_backup_places())
    if (auto folder = custom_backup_place(who)) app.allow_folder(folder->string());
}

}  // namespace q::backup
