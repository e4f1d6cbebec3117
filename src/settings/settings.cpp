/*
 * Keeps a few settings of the bot windows in one JSON file, each with the time stamp its page
 * gave. The commands and forget_person take the lock in KeptSettings, read the whole file through
 * read_kept and, to change it, edit that object and replace the file through write_kept. No copy
 * stays in memory between calls, so the file alone holds the state. may_keep decides both what a
 * window may write and which keys survive a read.
 */
#include "settings/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/files.h"
#include "platform/paths.h"

namespace q::settings {
namespace fs = std::filesystem;

namespace {

using shell::json;

// Counted in bytes, not characters: 1000 bytes pass, 1001 are refused.
constexpr size_t kValueMax = 1000;
constexpr const char* kPeopleKey = "quorins.people";
constexpr std::string_view kNames[] = {"adult", "agents", "ontop"};

std::string prefix_of(std::string_view label) {
  return label == "main" ? std::string("quorins.") : "quorins." + std::string(label) + ".";
}

bool is_bot_window(std::string_view label) { return label == "main" || label == "p2" || label == "p3"; }

// A key some bot window may keep.
bool is_kept_key(std::string_view key) {
  for (const char* label : {"main", "p2", "p3"})
    if (may_keep(label, key)) return true;
  return false;
}

fs::path file_of(const KeptSettings& kept) {
  const std::string folder = kept.folder.empty() ? platform::app_local_data_folder() : kept.folder;
  return fs::path(folder) / kKeptFile;
}

// The entries of the file that have the right shape; none when it is missing or unreadable.
json read_kept(const fs::path& file) {
  json out = json::object();
  std::ifstream in(file, std::ios::binary);
  if (!in) return out;
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // With exceptions off, broken text parses to a discarded value, which is no object, so the next
  // check turns it into the empty result.
  const json all = json::parse(text, nullptr, false);
  if (!all.is_object()) return out;
  for (const auto& [key, e] : all.items()) {
    if (!is_kept_key(key) || !e.is_object()) continue;
    const auto v = e.find("v");
    const auto at = e.find("at");
    if (v == e.end() || !(v->is_string() || v->is_null()) || at == e.end() || !at->is_number_integer()) continue;
    // Rebuilt from the two known fields, so extra ones, like entries that were skipped, are gone
    // from the file after the next write.
    out[key] = {{"v", *v}, {"at", at->get<int64_t>()}};
  }
  return out;
}

// Replaces the file (write, fsync, rename), then syncs its folder so the rename holds too.
std::optional<std::string> write_kept(const fs::path& file, const json& all) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return ec.message();
  if (auto err = write_atomic(file, all.dump(), 0600)) return err->text();
  const int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

shell::Reply keep_setting(shell::Call& c) {
  const std::string key = c.text("key");
  const std::optional<std::string> value = c.opt_text("value");
  const int64_t at = c.int64("at");
  if (!is_bot_window(c.label) || !may_keep(c.label, key) || (value && value->size() > kValueMax))
    return shell::fail("not allowed");
  KeptSettings& kept = c.state<KeptSettings>();
  // Held from the read to the write: two workers that both read the old file would each write it
  // back with only their own change, and one would be lost.
  std::lock_guard lk(kept.mu);
  // Dumping text that isn't valid UTF-8 throws; that happens before the file is replaced, so the
  // old content stays.
  try {
    const fs::path file = file_of(kept);
    json all = read_kept(file);
    // Two writes of one key may arrive out of order: the later stamp stays.
    if (all.contains(key) && all[key]["at"].get<int64_t>() > at) return nullptr;
    // A removal is stored as null with its stamp, not erased: after a removal at 200, a late write
    // stamped 150 still loses. Equal stamps replace.
    all[key] = {{"v", value ? json(*value) : json(nullptr)}, {"at", at}};
    if (auto err = write_kept(file, all)) return shell::fail(*err);
  } catch (const std::exception& e) {
    return shell::fail(e.what());
  }
  return nullptr;
}

shell::Reply kept_settings(shell::Call& c) {
  KeptSettings& kept = c.state<KeptSettings>();
  std::lock_guard lk(kept.mu);
  try {
    return read_kept(file_of(kept));
  } catch (const std::exception& e) {
    return shell::fail(e.what());
  }
}

}  // namespace

// The rest after the prefix must equal a name exactly. So "main", whose prefix "quorins." also
// begins "quorins.p2.adult", is refused that key: "p2.adult" is not in kNames.
bool may_keep(std::string_view label, std::string_view key) {
  if (key == kPeopleKey) return true;
  const std::string prefix = prefix_of(label);
  if (key.substr(0, prefix.size()) != prefix) return false;
  const std::string_view name = key.substr(prefix.size());
  for (std::string_view n : kNames)
    if (name == n) return true;
  return false;
}

KeptSettings& manage_kept_settings(shell::States& states, std::string folder) {
  return states.manage<KeptSettings>(std::move(folder));
}

std::optional<std::string> forget_person(KeptSettings& kept, std::string_view label) {
  // "main" must not get past here: its prefix "quorins." begins every kept key, so the loop would
  // drop the people list and the other windows' values too.
  if (label != "p2" && label != "p3") return std::nullopt;
  std::lock_guard lk(kept.mu);
  try {
    const fs::path file = file_of(kept);
    json all = read_kept(file);
    const std::string prefix = prefix_of(label);
    bool changed = false;
    for (auto it = all.begin(); it != all.end();) {
      if (it.key().rfind(prefix, 0) == 0) {
        it = all.erase(it);
        changed = true;
      } else {
        ++it;
      }
    }
    // When nothing matched, the file is left untouched and the call counts as a success.
    return changed ? write_kept(file, all) : std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

void register_settings_commands(shell::Dispatcher& d) {
  // On the worker pool: each write waits for the disk.
  d.add("keep_setting", shell::Mode::A, keep_setting);
  d.add("kept_settings", shell::Mode::A, kept_settings);
}

}  // namespace q::settings
