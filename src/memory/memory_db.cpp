#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>

#include "memory/memory.h"
#include "platform/paths.h"

namespace q::memory {

namespace {

// Run on every open; the comments are kept in the stored schema text.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS memories (\n"
    "id INTEGER PRIMARY KEY,\n"
    "kind TEXT NOT NULL,           -- 'fact', 'event', 'moment' or 'chat' (a line about one conversation)\n"
    "key TEXT UNIQUE,              -- moments only: the same moment updates instead of repeating\n"
    "text TEXT NOT NULL,\n"
    "at INTEGER NOT NULL,          -- ms since 1970\n"
    "used INTEGER NOT NULL DEFAULT 0\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS meta (k TEXT PRIMARY KEY, v TEXT NOT NULL);";

// 1 when present, 0 when missing, -1 when the question itself failed.
int column_state(sqlite3* db, const char* name) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM pragma_table_info('memories') WHERE name = ?1", -1, &st, nullptr) !=
      SQLITE_OK)
    return -1;
  sqlite3_bind_text(st, 1, name, -1, SQLITE_STATIC);
  const int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc == SQLITE_ROW) return 1;
  if (rc == SQLITE_DONE) return 0;
  return -1;
}

// Adds a column unless present; false with `error` set on failure.
bool migrate(sqlite3* db, const char* column, const char* sql, std::string& error) {
  const int has = column_state(db, column);
  if (has == 1) return true;
  if (has < 0 || sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
    return false;
  }
  return true;
}

}  // namespace

Memory::Memory(std::string folder_) : folder(std::move(folder_)) {}

Memory::~Memory() {
  for (auto& [label, db] : dbs) sqlite3_close_v2(db);
}

std::string memory_db_name(std::string_view label) {
  if (label == "main") return "memory.db";
  return "memory-" + std::string(label) + ".db";
}

bool has_memory_column(sqlite3* db, const char* name) { return column_state(db, name) == 1; }

sqlite3* open_memory_db(const std::string& folder, std::string_view label, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(fs::path(folder), ec);
  if (ec) {
    error = ec.message();
    return nullptr;
  }
  const std::string path = (fs::path(folder) / memory_db_name(label)).string();
  if (path.find('\0') != std::string::npos) {
    error = "The file name holds a NUL character.";
    return nullptr;
  }

  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);

  auto fail = [&]() -> sqlite3* {
    error = sqlite3_errmsg(db);
    sqlite3_close_v2(db);
    return nullptr;
  };
  if (sqlite3_busy_timeout(db, 5000) != SQLITE_OK) return fail();
  // Forgotten items are overwritten with zeros in the file, not just unlinked.
  if (sqlite3_exec(db, "PRAGMA secure_delete = ON", nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) return fail();

  // Each ALTER commits by itself, so a migration cut short is finished on a later open.
  if (!migrate(db, "tags", "ALTER TABLE memories ADD COLUMN tags TEXT NOT NULL DEFAULT ''", error) ||
      !migrate(db, "vec", "ALTER TABLE memories ADD COLUMN vec BLOB", error) ||
      !migrate(db, "imp",
               "ALTER TABLE memories ADD COLUMN imp INTEGER NOT NULL DEFAULT 2;\n"
               "ALTER TABLE memories ADD COLUMN pin INTEGER NOT NULL DEFAULT 0;\n"
               "ALTER TABLE memories ADD COLUMN meta TEXT NOT NULL DEFAULT '';",
               error)) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  return db;
}

bool is_memory_label(std::string_view label) { return label == "main" || label == "p2" || label == "p3"; }

namespace {

// The app's data folder, or the one given at assembly; empty with `error` set when unknown.
std::string folder_of(const std::string& given, std::string& error) {
  if (!given.empty()) return given;
  try {
    return platform::app_local_data_folder();
  } catch (const std::exception& e) {
    error = e.what();
    return {};
  }
}

}  // namespace

sqlite3* label_db(Memory& m, std::string_view label, std::string& error) {
  // Only the people's bot windows have a memory: a pop-out or any other window gets no file.
  if (!is_memory_label(label)) {
    error = kNotAMemoryWindow;
    return nullptr;
  }
  std::string given;
  {
    std::lock_guard lk(m.mu);
    auto it = m.dbs.find(label);
    if (it != m.dbs.end()) return it->second;
    given = m.folder;
  }
  const std::string folder = folder_of(given, error);
  if (folder.empty()) return nullptr;
  // Opened without `mu`: a file another program holds may keep the open waiting.
  sqlite3* db = open_memory_db(folder, label, error);
  if (db) {
    std::lock_guard lk(m.mu);
    m.dbs.emplace(std::string(label), db);
  }
  return db;
}

std::shared_ptr<std::mutex> label_lock(Memory& m, std::string_view label) {
  std::lock_guard lk(m.mu);
  auto it = m.label_locks.find(label);
  if (it == m.label_locks.end()) it = m.label_locks.emplace(std::string(label), std::make_shared<std::mutex>()).first;
  return it->second;
}

void close_memory_db(Memory& m, std::string_view label, const std::function<void()>& then) {
  const auto running = label_lock(m, label);
  std::lock_guard busy(*running);
  std::lock_guard lk(m.mu);
  auto it = m.dbs.find(label);
  if (it != m.dbs.end()) {
    sqlite3_close_v2(it->second);
    m.dbs.erase(it);
  }
  if (then) then();
}

Memory& manage_memory(shell::States& states, std::string folder) {
  return states.manage<Memory>(std::move(folder));
}

}  // namespace q::memory
