/*
 * Opens and closes the windows "p2" and "p3", and deletes a closed person's memory files. Opening
 * and closing share one mutex for their whole run, so a window is not built while its files are
 * being removed. Closing goes through the memory store first, then the pop-outs and the window,
 * and the close_person command drops the kept settings last. people_with_files looks only at the
 * disk, so it does not depend on which windows are open.
 */
#include "people/people.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "chat/chat.h"
#include "memory/memory.h"
#include "placement/placement.h"
#include "platform/paths.h"
#include "settings/settings.h"
#include "shell/config.h"

namespace q::people {
namespace fs = std::filesystem;

namespace {

// Opening and closing a person one at a time, so two calls never race to build one window.
std::mutex& people_mutex() {
  static std::mutex mu;
  return mu;
}

// Gives an empty string when the folder cannot be found, which callers take as no files to handle.
// It reads m.folder without locking, as close_person calls it while `mu` is already held.
std::string memory_folder(const memory::Memory& m) {
  if (!m.folder.empty()) return m.folder;
  try {
    return platform::app_local_data_folder();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

bool is_person_label(std::string_view who) { return who == "p2" || who == "p3"; }

shell::Status open_person(shell::AppApi& app, const std::string& who) {
  if (!is_person_label(who)) return std::string(kNotAPerson);
  std::lock_guard lk(people_mutex());
  // A window that is already open counts as success and is left as it is.
  if (app.has_window(who)) return std::nullopt;
  shell::WindowOptions opts = shell::main_window_options();
  opts.label = who;
  if (auto err = app.open_window(opts)) return err;
  shell::Status err = placement::fit_window_to_monitor(app, who);
  if (!err) err = app.set_ignore_cursor_events(who, true);
  // A half-prepared window is closed again; if it stayed, the next call would find it and report
  // success.
  if (err) {
    app.close_window(who);
    return err;
  }
  placement::send_window_request(app, who);
  return std::nullopt;
}

shell::Status close_person(shell::AppApi& app, memory::Memory& memory, const std::string& who) {
  if (!is_person_label(who)) return std::string(kNotAPerson);
  std::lock_guard lk(people_mutex());
  // The files are removed in the callback, after the connection is closed and with both locks
  // held. The callback must not call label_db or label_lock, which would wait for `mu` forever.
  memory::close_memory_db(memory, who, [&] {
    const std::string folder = memory_folder(memory);
    if (folder.empty()) return;
    // The journal files go too: a stale one would be rolled into the next person's database.
    const fs::path db = fs::path(folder) / memory::memory_db_name(who);
    std::error_code ec;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(db.string() + suffix, ec);
  });
  chat::close_pop_outs(app, who);
  if (app.has_window(who)) app.close_window(who);
  return std::nullopt;
}

std::vector<std::string> people_with_files(const std::string& folder) {
  std::vector<std::string> out;
  if (folder.empty()) return out;
  for (const char* who : {"p2", "p3"}) {
    const fs::path db = fs::path(folder) / memory::memory_db_name(who);
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      std::error_code ec;
      const auto type = fs::symlink_status(db.string() + suffix, ec).type();
      // symlink_status looks at the link itself, so a dangling link counts as a file, while a
      // failed query does not. A lone "memory-p2.db-wal" is enough to list "p2", once.
      if (type != fs::file_type::not_found && type != fs::file_type::none) {
        out.emplace_back(who);
        break;
      }
    }
  }
  return out;
}

void register_people_commands(shell::Dispatcher& d) {
  d.add("open_person", shell::Mode::A, [](shell::Call& c) -> shell::Reply {
    if (auto err = open_person(c.app(), c.text("who"))) return shell::fail(*err);
    return nullptr;
  });
  d.add("close_person", shell::Mode::A, [](shell::Call& c) -> shell::Reply {
    const std::string who = c.text("who");
    if (!is_person_label(who)) return shell::fail(std::string(kNotAPerson));
    if (auto err = close_person(c.app(), c.state<memory::Memory>(), who)) return shell::fail(*err);
    // Their kept settings go too, so none comes back at the next start; a failure is ignored.
    if (auto* kept = c.ctx.states->find<settings::KeptSettings>()) settings::forget_person(*kept, who);
    return nullptr;
  });
  d.add("people_files", shell::Mode::A, [](shell::Call& c) -> shell::Reply {
    return people_with_files(memory_folder(c.state<memory::Memory>()));
  });
}

}  // namespace q::people
