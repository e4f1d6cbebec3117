/*
 * Answers what backup copies exist by looking at the folders on disk at the time of the call.
 * list_backups first gathers the known people, then settles on one of them, then either lists the
 * files of one month or walks the year and month folders for counts, sizes and covers. Both
 * branches take their items from list_media_files, so a month's count matches the files shown when
 * it is opened. File names decide what is a photo or a video; the content is not opened.
 */
#include "backup/list.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "backup/person.h"
#include "backup/places.h"
#include "common/files.h"
#include "common/text.h"
#include "drop/folders.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace q::backup {

namespace {

// Holds the video extensions as well: this list decides whether a file is listed, and kVideo only
// tells videos from photos. A new video type has to go into both. Entries must be lower case,
// because extension_lower folds the name before the search.
constexpr std::array<std::string_view, 16> kMedia = {"jpg", "jpeg", "png", "gif",  "webp", "heic", "heif", "avif",
                                                     "bmp", "dng",  "mp4", "mov",  "3gp",  "mkv",  "webm", "m4v"};
constexpr std::array<std::string_view, 6> kVideo = {"mp4", "mov", "3gp", "mkv", "webm", "m4v"};

// "IMG.JPG" gives "jpg", while ".jpg", "photo" and "photo." give an empty text, which matches no
// list. Only A to Z are folded, so the locale plays no part.
std::string extension_lower(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

template <size_t N>
bool one_of(const std::array<std::string_view, N>& list, const std::string& ext) {
  return std::find(list.begin(), list.end(), ext) != list.end();
}

// File names on Linux can be any bytes, and nlohmann's dump throws on invalid UTF-8 by default, so
// paths pass through utf8_valid before they enter the JSON.
std::string text_of(const fs::path& p) { return utf8_valid(p.string()); }

// The error_code form makes a missing or unreadable path answer false instead of throwing out of a
// listing.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Sub-folders (links to folders included), greatest name first.
std::vector<std::string> sub_folders_desc(const fs::path& folder) {
  std::vector<std::string> names;
  FolderListing listing(folder);
  while (auto e = listing.next_listed_entry())
    if (is_dir(folder / e->name)) names.push_back(e->name);
  std::sort(names.begin(), names.end(), std::greater<>());
  return names;
}

// Bytes and the last change in milliseconds since 1970. Both stay 0 when stat fails, so a file
// that vanishes during the listing does not fail the whole answer.
struct Meta {
  uint64_t size = 0;
  uint64_t t_ms = 0;
};
Meta meta_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {};
  Meta m;
  m.size = static_cast<uint64_t>(st.st_size);
  // A negative second count cast to unsigned would become a huge time, so changes before 1970 stay
  // 0. For example 1700000000 s and 250000000 ns give 1700000000250.
  if (st.st_mtim.tv_sec >= 0)
    m.t_ms = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000ull + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000ull;
  return m;
}

// Takes the first four photos in the order given, which is greatest name first. Videos are passed
// over without using up a place, so a month of videos alone has an empty array.
json cover_paths(const std::vector<fs::path>& items) {
  json covers = json::array();
  for (const auto& p : items) {
    if (covers.size() == 4) break;
    if (!is_video_name(p.filename().string())) covers.push_back(text_of(p));
  }
  return covers;
}

// Sizes are summed only when dated is true, since each one costs a stat. Otherwise the size is 0
// in both the object and size_out.
json month_object(const std::string& ym, const std::vector<fs::path>& items, bool dated, uint64_t& size_out) {
  uint64_t videos = 0, size = 0;
  for (const auto& p : items) {
    if (is_video_name(p.filename().string())) ++videos;
    if (dated) size += meta_of(p).size;
  }
  size_out = size;
  return {{"ym", utf8_valid(ym)}, {"n", items.size()}, {"videos", videos}, {"size", size}, {"covers", cover_paths(items)}};
}

json backup_file_entries(const std::vector<fs::path>& items) {
  json files = json::array();
  for (const auto& p : items) {
    const Meta m = meta_of(p);
    const std::string name = p.filename().string();
    files.push_back({{"path", text_of(p)},
                     {"name", name.empty() ? json(nullptr) : json(utf8_valid(name))},
                     {"size", m.size},
                     {"t", m.t_ms},
                     {"video", is_video_name(name)}});
  }
  return files;
}

// Checks the shape only: "2024/13" passes, "2024/5" and "2024-05" do not. Since nothing but digits
// may stand around the slash, a month text cannot hold ".." and lead out of the person's folder.
bool is_month_text(const std::string& m) {
  if (m.size() != 7 || m[4] != '/') return false;
  for (size_t i = 0; i < 7; ++i)
    if (i != 4 && !(m[i] >= '0' && m[i] <= '9')) return false;
  return true;
}

}  // namespace

bool is_media_name(std::string_view name) { return one_of(kMedia, extension_lower(name)); }
bool is_video_name(std::string_view name) { return one_of(kVideo, extension_lower(name)); }

// The name is tested first, so only names with a fitting extension cost a look at the disk. Links
// are followed, so a link to a photo counts as one.
bool is_backup_media(const fs::path& path) {
  if (!is_media_name(path.filename().string())) return false;
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::vector<fs::path> list_media_files(const fs::path& folder) {
  std::vector<std::string> names;
  FolderListing listing(folder);
  while (auto e = listing.next_listed_entry())
    if (is_backup_media(folder / e->name)) names.push_back(e->name);
  std::sort(names.begin(), names.end(), std::greater<>());
  std::vector<fs::path> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(folder / n);
  return out;
}

ListResult list_backups(const std::string& label, const std::optional<std::string>& who,
                        const std::optional<std::string>& month, const std::vector<std::string>& also) {
  auto main_folder = drop::user_folder("main", true);
  if (!main_folder.ok()) return {nullptr, main_folder.error};
  auto window_folder = drop::user_folder(label, true);
  if (!window_folder.ok()) return {nullptr, window_folder.error};
  const bool window_is_main = window_folder.path == main_folder.path;
  const PlacesMap places = load_backup_places();

  json people = json::array();
  std::vector<std::string> ids;
  // Keeps people and ids in step. ids holds the names unchanged for comparing, while people holds
  // the text meant for JSON.
  auto add = [&](const std::string& id, bool me) {
    people.push_back({{"id", utf8_valid(id)}, {"me", me}});
    ids.push_back(id);
  };
  // The main person has the empty id and is listed when any one of these holds, so a stored place
  // is enough even before a Phone folder exists.
  if (is_dir(main_folder.path / "Phone") || window_is_main || has_backup_place(places, "")) add("", window_is_main);
  {
    FolderListing listing(main_folder.path);
    while (auto e = listing.next_listed_entry()) {
      const fs::path entry = main_folder.path / e->name;
      const bool is_window = !window_is_main && entry == window_folder.path;
      // "Phone" directly in the main folder belongs to the main person and is no person itself.
      // The window's own folder counts even while it has no Phone folder yet.
      if ((e->name != "Phone" && is_dir(entry / "Phone")) || is_window) add(e->name, is_window);
    }
  }
  std::vector<std::string> extra = also;
  for (const auto& [id, place] : places) extra.push_back(id);
  for (const auto& name : extra) {
    // The main person's empty key in places is refused here, which is right because that person
    // was handled above. The cleaned name is what gets compared, so two spellings that clean to
    // the same id are added once.
    auto cleaned = clean_person_name(name);
    if (std::holds_alternative<NameRefused>(cleaned)) continue;
    const std::string& id = std::get<std::string>(cleaned);
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) add(id, false);
  }

  const std::string person = who ? *who : (window_is_main ? std::string() : window_folder.path.filename().string());
  const json who_json = utf8_valid(person);
  // An unknown person is a success with no months, and no folder is looked up for the name.
  if (std::find(ids.begin(), ids.end(), person) == ids.end())
    return {{{"people", people}, {"who", who_json}, {"months", json::array()}, {"path", ""}}, {}};

  auto folder = backup_folder_for(person, places);
  if (!folder.ok()) return {nullptr, folder.error};
  const bool custom = has_backup_place(places, person);
  // Only a person with a stored place can be unreachable, so custom is true here without a check.
  // This comes before the month branch, so a request for one month gets this same answer while the
  // place is away.
  if (!backup_place_reachable(person))
    return {{{"people", people},
             {"who", who_json},
             {"months", json::array()},
             {"path", text_of(folder.path)},
             {"custom", true},
             {"away", true}},
            {}};

  if (month) {
    fs::path listed;
    // The empty month stands for files lying directly in the backup folder, matching the entry
    // with an empty ym made below. "2024/05" leads to the folder 2024/05.
    if (month->empty())
      listed = folder.path;
    else if (is_month_text(*month))
      listed = folder.path / month->substr(0, 4) / month->substr(5, 2);
    else
      return {nullptr, "bad month"};
    return {{{"who", who_json},
             {"month", utf8_valid(*month)},
             {"files", backup_file_entries(list_media_files(listed))},
             {"path", text_of(listed)}},
            {}};
  }

  json months = json::array();
  uint64_t total = 0, bytes = 0;
  for (const auto& year : sub_folders_desc(folder.path)) {
    for (const auto& mon : sub_folders_desc(folder.path / year)) {
      const auto items = list_media_files(folder.path / year / mon);
      if (items.empty()) continue;
      uint64_t size = 0;
      months.push_back(month_object(year + "/" + mon, items, true, size));
      total += items.size();
      bytes += size;
    }
  }
  // Files outside the month folders form the last entry. They count in total but not in bytes,
  // because their sizes are not measured.
  const auto loose = list_media_files(folder.path);
  if (!loose.empty()) {
    uint64_t ignored = 0;
    months.push_back(month_object("", loose, false, ignored));
    total += loose.size();
  }
  return {{{"people", people},
           {"who", who_json},
           {"months", months},
           {"total", total},
           {"bytes", bytes},
           {"path", text_of(folder.path)},
           {"custom", custom}},
          {}};
}

}  // namespace q::backup
