// The memory store: one SQLite file per person (window label) and the memory_* commands.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/dispatcher.h"

struct sqlite3;

namespace q::memory {

// The managed state: one open connection per window label, opened on first use. The commands
// run on the worker pool, so a file another program holds (up to the busy timeout) never stalls
// the event loop; each holds its label's lock from the lookup to its last statement, and `mu`
// only while it looks up or adds a connection, so one person's locked file never holds up
// another's memory.
struct Memory {
  // `folder` is the app's local data folder; empty means it is looked up at every open, so a
  // missing home folder fails the command instead of the start-up.
  explicit Memory(std::string folder = {});
  ~Memory();
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  std::mutex mu;  // guards `dbs` and `label_locks`
  std::string folder;
  std::map<std::string, sqlite3*, std::less<>> dbs;
  // One per label that ever ran a command; taken before `mu`, never removed.
  std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> label_locks;
};

// "memory.db" for "main", else "memory-<label>.db".
std::string memory_db_name(std::string_view label);

// Opens (creating folder and file) the database of `label` in `folder` and brings its schema
// up to date. nullptr with `error` set on failure.
sqlite3* open_memory_db(const std::string& folder, std::string_view label, std::string& error);

// Whether the table memories has a column of that name.
bool has_memory_column(sqlite3* db, const char* name);

// The window labels that have a memory: "main", "p2" and "p3".
bool is_memory_label(std::string_view label);
inline constexpr const char* kNotAMemoryWindow = "This window has no memory.";

// The connection of `label`, opened on first use; nullptr with `error` set for a label without a
// memory. Call with the label's lock (label_lock) held and not `mu`: the file is opened without
// `mu`, so a file another program holds keeps only this label waiting.
sqlite3* label_db(Memory& m, std::string_view label, std::string& error);

// The lock a memory command of `label` holds for its whole run (made on first use).
std::shared_ptr<std::mutex> label_lock(Memory& m, std::string_view label);

// Closes the connection of `label` (for removing a person before their file is deleted), after
// any command of that label still running. `then` runs before the locks are let go, so no
// memory command reopens the file meanwhile.
void close_memory_db(Memory& m, std::string_view label, const std::function<void()>& then = {});

// Creates the managed state `Memory` in `states`; see Memory's constructor for `folder`.
Memory& manage_memory(shell::States& states, std::string folder = {});

// memory_all, memory_add, memory_update, memory_used, memory_forget, memory_forget_all,
// memory_set, memory_vecs.
void register_memory_commands(shell::Dispatcher& dispatcher);

}  // namespace q::memory
