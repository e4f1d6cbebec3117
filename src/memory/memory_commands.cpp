/*
 * Answers the eight memory commands by running SQL on the calling window's own SQLite connection.
 * A handler reads and clips its arguments first, then hands a lambda to with_db, which takes the
 * label's lock, finds or opens the connection and turns a thrown DbError into a failed reply. A
 * malformed argument is thus refused before any lock or file is touched. Statements go through
 * Stmt, which borrows the strings bound to it and throws on SQLite errors. Vectors travel as JSON
 * number arrays and are stored as little-endian float32 blobs, with their model's name kept in
 * meta under 'vecModel'.
 */
#include <sqlite3.h>

#include <bit>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "common/text.h"
#include "memory/memory.h"

namespace q::memory {

namespace {

using shell::Call;
using shell::json;
using shell::Reply;

constexpr size_t kTextMax = 200, kTagsMax = 200, kMetaMax = 400, kValueMax = 1200;
constexpr int kFactsKept = 400;
// Pairs past the 400th are still checked but not stored; a vector of more than 4096 numbers is
// skipped and its row keeps the vector it had.
constexpr size_t kVecsPerCall = 400, kVecMaxLen = 4096;

// A failed statement: its SQLite message, passed up to the command's answer.
struct DbError {
  std::string text;
};

// Owns one prepared statement and finalizes it on every way out, exceptions included. Parameter
// numbers start at 1, and the bind calls return *this so they can be chained.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) throw DbError{sqlite3_errmsg(db)};
  }
  ~Stmt() { sqlite3_finalize(st_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // SQLITE_STATIC makes SQLite keep the pointer without copying, so the string must outlive the
  // last step that uses it. Passing a temporary here would leave the statement reading freed
  // memory.
  Stmt& text(int i, const std::string& s) {
    sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
    return *this;
  }
  Stmt& opt_text(int i, const std::optional<std::string>& s) {
    if (s) return text(i, *s);
    sqlite3_bind_null(st_, i);
    return *this;
  }
  Stmt& int64(int i, int64_t v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  Stmt& opt_int64(int i, std::optional<int64_t> v) {
    if (v) return int64(i, *v);
    sqlite3_bind_null(st_, i);
    return *this;
  }
  Stmt& blob(int i, const std::string& b) {
    // A zero-length blob, not NULL, for an empty vector.
    sqlite3_bind_blob(st_, i, b.empty() ? "" : b.data(), static_cast<int>(b.size()), SQLITE_STATIC);
    return *this;
  }
  // True while rows come; throws on failure.
  bool step() {
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw DbError{sqlite3_errmsg(db_)};
  }
  // Steps to the end, so the statement's change is committed before it counts as done.
  void run() {
    while (step()) {
    }
  }
  // Needed between rounds of a reused statement: SQLite refuses to bind on one that has been
  // stepped but not reset, and the bind results are not checked here. Bindings are cleared too, so
  // the next round must set every parameter again.
  void reset() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  sqlite3_stmt* get() const { return st_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

// Runs a single statement: prepare compiles only up to the first semicolon, and any text after it
// would be ignored.
void exec(sqlite3* db, const char* sql) {
  Stmt st(db, sql);
  st.run();
}

// A text column as valid UTF-8 (a damaged or hand-edited file must not break the answer).
std::string column_text(sqlite3_stmt* st, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  if (!p) return {};
  // The byte count is asked for after sqlite3_column_text, because that call may convert the value
  // and change its length. The pointer lasts only until the next step, hence the copy returned.
  std::string_view s(p, static_cast<size_t>(sqlite3_column_bytes(st, col)));
  for (unsigned char c : s)
    if (c >= 0x80) return utf8_valid(s);
  return std::string(s);
}

std::string meta_value(sqlite3* db, const char* k) {
  Stmt st(db, "SELECT v FROM meta WHERE k = ?1");
  sqlite3_bind_text(st.get(), 1, k, -1, SQLITE_STATIC);
  return st.step() ? column_text(st.get(), 0) : std::string();
}

// Keeps importance within 1 to 5: 0 becomes 1 and 9 becomes 5.
int64_t clamp_imp(int64_t v) { return v < 1 ? 1 : v > 5 ? 5 : v; }

// The double with the float's shortest decimal form, so 0.1f is written "0.1" and not
// "0.10000000149011612": half the text, and the same float when the page reads it back.
double float_as_double(float f) {
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, f).ptr;
  double d = f;
  std::from_chars(buf, end, d);
  return d;
}

// Little-endian float32, 4 bytes each; trailing bytes are ignored, non-finite numbers are null.
json vec_json(const void* data, int bytes) {
  json out = json::array();
  const auto* p = static_cast<const unsigned char*>(data);
  // Whole numbers only: 10 bytes give 2 floats and the last 2 bytes are dropped.
  const size_t n = bytes > 0 ? static_cast<size_t>(bytes) / 4 : 0;
  auto& arr = out.get_ref<json::array_t&>();
  arr.reserve(n);
  for (size_t i = 0; i < n; ++i, p += 4) {
    // Put together byte by byte so the result does not depend on the machine's byte order: 00 00
    // 80 3F becomes 0x3F800000, which is 1.0f.
    const uint32_t u = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    const float f = std::bit_cast<float>(u);
    if (std::isfinite(f))
      arr.emplace_back(float_as_double(f));
    else
      arr.emplace_back(nullptr);
  }
  return out;
}

// The inverse of vec_json's decoding, 4 bytes a number with the lowest byte first. Infinities are
// stored bit for bit and come out as null when read back.
std::string vec_blob(const std::vector<float>& v) {
  std::string out(v.size() * 4, '\0');
  for (size_t i = 0; i < v.size(); ++i) {
    const uint32_t u = std::bit_cast<uint32_t>(v[i]);
    out[i * 4] = static_cast<char>(u & 0xFF);
    out[i * 4 + 1] = static_cast<char>((u >> 8) & 0xFF);
    out[i * 4 + 2] = static_cast<char>((u >> 16) & 0xFF);
    out[i * 4 + 3] = static_cast<char>(u >> 24);
  }
  return out;
}

// A signed 64-bit integer inside a list argument.
int64_t list_i64(const Call& c, const char* key, const json& v) {
  // Unsigned is tested first because is_number_integer is also true for unsigned values, and
  // 9223372036854775808 would then wrap to a negative id instead of being refused.
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
      throw c.arg_error(key, "invalid value: integer `" + v.dump() + "`, expected i64");
    return static_cast<int64_t>(v.get<uint64_t>());
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  throw c.arg_error(key, shell::invalid_type(v, "i64"));
}

// Too large a number is accepted, not refused: 1e39 becomes infinity, which memory_all later shows
// as null.
float list_f32(const Call& c, const char* key, const json& v) {
  if (!v.is_number()) throw c.arg_error(key, shell::invalid_type(v, "f32"));
  const double d = v.get<double>();
  // Out of float range is infinity (a plain cast would be undefined there).
  if (d > FLT_MAX) return std::numeric_limits<float>::infinity();
  if (d < -FLT_MAX) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

struct VecItem {
  int64_t id;
  std::vector<float> vec;  // empty and `skip` set when longer than allowed
  bool skip = false;
};

// Reads every pair before anything is written, so a bad pair changes nothing.
std::vector<VecItem> read_vec_items(const Call& c) {
  const json& items = c.list("items");
  std::vector<VecItem> out;
  out.reserve(std::min(items.size(), kVecsPerCall));
  size_t index = 0;
  for (const auto& pair : items) {
    if (!pair.is_array()) throw c.arg_error("items", shell::invalid_type(pair, "a tuple of size 2"));
    if (pair.size() != 2)
      throw c.arg_error("items", "invalid length " + std::to_string(pair.size()) + ", expected a tuple of size 2");
    const int64_t id = list_i64(c, "items", pair[0]);
    const json& v = pair[1];
    if (!v.is_array()) throw c.arg_error("items", shell::invalid_type(v, "a sequence"));
    VecItem item{id, {}};
    // Pairs beyond the limit, and vectors that are too long, still have each number checked, so a
    // wrong type in pair 401 fails the whole call although that pair would not be stored.
    const bool keep = index < kVecsPerCall;
    item.skip = v.size() > kVecMaxLen;
    if (keep && !item.skip) item.vec.reserve(v.size());
    for (const auto& n : v) {
      const float f = list_f32(c, "items", n);
      if (keep && !item.skip) item.vec.push_back(f);
    }
    if (keep) out.push_back(std::move(item));
    ++index;
  }
  return out;
}

// Runs `body` on the calling window's connection under that window's lock.
template <class F>
Reply with_db(Call& c, F&& body) {
  Memory& m = c.state<Memory>();
  // Tested before label_lock, which would otherwise add a lasting lock entry for any label that
  // asks.
  if (!is_memory_label(c.label)) return shell::fail(kNotAMemoryWindow);
  const auto running = label_lock(m, c.label);
  // Held until `body` has returned, so the statements of one command are not mixed with another
  // command's on this connection, and close_memory_db cannot close it midway.
  std::lock_guard lk(*running);
  std::string error;
  sqlite3* db = label_db(m, c.label, error);
  if (!db) return shell::fail(error);
  try {
    return body(db);
  } catch (const DbError& e) {
    return shell::fail(e.text);
  }
}

Reply memory_all(Call& c) {
  const bool with_vecs = c.opt_flag("withVecs").value_or(false);
  return with_db(c, [&](sqlite3* db) -> Reply {
    json items = json::array();
    // The column numbers below follow the order of this list, so a column put in the middle shifts
    // all that come after it.
    Stmt st(db, "SELECT id, kind, key, text, at, used, tags, vec, imp, pin, meta FROM memories ORDER BY at DESC");
    sqlite3_stmt* s = st.get();
    while (st.step()) {
      json item = json::object();
      item["id"] = sqlite3_column_int64(s, 0);
      item["kind"] = column_text(s, 1);
      item["key"] = sqlite3_column_type(s, 2) == SQLITE_NULL ? json(nullptr) : json(column_text(s, 2));
      item["text"] = column_text(s, 3);
      item["at"] = sqlite3_column_int64(s, 4);
      item["used"] = sqlite3_column_int64(s, 5);
      item["tags"] = column_text(s, 6);
      if (with_vecs && sqlite3_column_type(s, 7) != SQLITE_NULL) {
        const void* data = sqlite3_column_blob(s, 7);
        // The size is read after sqlite3_column_blob, as with text. An empty blob gives an empty
        // array, while a NULL column gives null.
        item["vec"] = vec_json(data, sqlite3_column_bytes(s, 7));
      } else {
        item["vec"] = nullptr;
      }
      item["imp"] = sqlite3_column_int64(s, 8);
      item["pin"] = sqlite3_column_int64(s, 9) != 0;
      item["meta"] = column_text(s, 10);
      items.push_back(std::move(item));
    }
    json out = json::object();
    out["items"] = std::move(items);
    out["summary"] = meta_value(db, "summary");
    // A setting that was never stored reads as an empty string, so "on" defaults to true and
    // "health" to false.
    out["on"] = meta_value(db, "on") != "0";
    out["health"] = meta_value(db, "health") == "1";
    out["vecModel"] = meta_value(db, "vecModel");
    return out;
  });
}

Reply memory_add(Call& c) {
  const std::string kind_in = c.text("kind");
  const auto key = c.opt_text("key");
  const std::string text = clip_chars(c.text("text"), kTextMax);
  const int64_t at = c.int64("at");
  const std::string tags = clip_chars(c.opt_text("tags").value_or(""), kTagsMax);
  const int64_t imp = clamp_imp(c.opt_int64("imp").value_or(2));
  const bool pin = c.opt_flag("pin").value_or(false);
  const std::string meta = clip_chars(c.opt_text("meta").value_or(""), kMetaMax);
  // An unknown kind is stored as "fact" instead of failing the command.
  const std::string kind = kind_in == "chat" || kind_in == "event" || kind_in == "moment" ? kind_in : "fact";

  return with_db(c, [&](sqlite3* db) -> Reply {
    // Only a repeated non-NULL key conflicts, since SQLite counts NULLs in a UNIQUE column as
    // different; adding without a key makes a new row each time. On a conflict the row keeps its
    // id, kind and used count, but loses its vector, which was made from the old text. MAX means a
    // pinned row stays pinned even when it is added again with pin off.
    Stmt up(db,
            "INSERT INTO memories (kind, key, text, at, tags, imp, pin, meta) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
            "ON CONFLICT(key) DO UPDATE SET text = excluded.text, at = excluded.at, tags = excluded.tags, vec = NULL,\n"
            "imp = excluded.imp, pin = MAX(pin, excluded.pin), meta = excluded.meta\n"
            "RETURNING id");
    up.text(1, kind).opt_text(2, key).text(3, text).int64(4, at).text(5, tags).int64(6, imp).int64(7, pin ? 1 : 0)
        .text(8, meta);
    if (!up.step()) throw DbError{"no row"};
    // Read before run() steps on, because a column value is gone after the next step.
    const int64_t id = sqlite3_column_int64(up.get(), 0);
    up.run();

    // LIMIT -1 OFFSET 400 skips the 400 best rows and deletes the rest: with 403 candidates, the
    // last 3 go. Importance ranks first, then use, then time. Events share this limit with facts,
    // while pinned rows and keys starting with "first-" are neither counted nor removed. The new
    // row competes as well, so the returned id may belong to a row trimmed at once.
    Stmt facts(db,
               "DELETE FROM memories WHERE id IN (SELECT id FROM memories\n"
               "WHERE kind NOT IN ('moment', 'chat') AND pin = 0 AND (key IS NULL OR key NOT LIKE 'first-%')\n"
               "ORDER BY imp DESC, used DESC, at DESC LIMIT -1 OFFSET ?1)");
    facts.int64(1, kFactsKept).run();
    // Chat lines have their own limit, by time alone: the newest 200 unpinned ones stay.
    exec(db,
         "DELETE FROM memories WHERE id IN (SELECT id FROM memories WHERE kind = 'chat' AND pin = 0 "
         "ORDER BY at DESC LIMIT -1 OFFSET 200)");
    return json(id);
  });
}

Reply memory_update(Call& c) {
  const int64_t id = c.int64("id");
  const std::string text = clip_chars(c.text("text"), kTextMax);
  const std::string tags = clip_chars(c.text("tags"), kTagsMax);
  const int64_t at = c.int64("at");
  std::optional<int64_t> imp = c.opt_int64("imp");
  if (imp) imp = clamp_imp(*imp);
  std::optional<int64_t> pin;
  if (auto p = c.opt_flag("pin")) pin = *p ? 1 : 0;
  std::optional<std::string> meta = c.opt_text("meta");
  if (meta) meta = clip_chars(*meta, kMetaMax);

  return with_db(c, [&](sqlite3* db) -> Reply {
    // SQLite works out all the right-hand sides from the old row, so `text = ?2` compares with the
    // former text even though text is set in the same statement. An unchanged text keeps its
    // vector; a changed one waits for memory_vecs. An absent imp, pin or meta is bound as NULL,
    // and COALESCE then keeps the stored value. An unknown id changes nothing and still succeeds.
    Stmt st(db,
            "UPDATE memories SET vec = CASE WHEN text = ?2 THEN vec ELSE NULL END, text = ?2, tags = ?3, at = ?4,\n"
            "imp = COALESCE(?5, imp), pin = COALESCE(?6, pin), meta = COALESCE(?7, meta) WHERE id = ?1");
    st.int64(1, id).text(2, text).text(3, tags).int64(4, at).opt_int64(5, imp).opt_int64(6, pin).opt_text(7, meta);
    st.run();
    return json(nullptr);
  });
}

Reply memory_used(Call& c) {
  const json& list = c.list("ids");
  std::vector<int64_t> ids;
  ids.reserve(list.size());
  for (const auto& v : list) ids.push_back(list_i64(c, "ids", v));
  return with_db(c, [&](sqlite3* db) -> Reply {
    if (ids.empty()) return json(nullptr);
    // One transaction for the list: a commit per id holds the event loop for seconds.
    exec(db, "BEGIN IMMEDIATE");
    try {
      Stmt st(db, "UPDATE memories SET used = used + 1 WHERE id = ?1");
      // An id listed twice is counted twice, and an unknown one changes no row.
      for (int64_t id : ids) {
        st.int64(1, id).run();
        st.reset();
      }
    } catch (const DbError&) {
      // The increments made before the failure stay, as they would one by one.
      if (!sqlite3_get_autocommit(db) && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      // The message was copied when the error was thrown, so the COMMIT or ROLLBACK above does not
      // alter what the caller is told.
      throw;
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      // Copied before the ROLLBACK, which replaces the connection's last error.
      DbError e{sqlite3_errmsg(db)};
      // The connection is kept for later commands; with the transaction left open, the next BEGIN
      // on it would fail.
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw e;
    }
    return json(nullptr);
  });
}

Reply memory_forget(Call& c) {
  const int64_t id = c.int64("id");
  return with_db(c, [&](sqlite3* db) -> Reply {
    Stmt st(db, "DELETE FROM memories WHERE id = ?1");
    st.int64(1, id).run();
    return json(nullptr);
  });
}

// Removes pinned rows too, but leaves the "on", "health" and "vecModel" entries in meta. VACUUM
// comes last and outside a transaction, where SQLite would refuse it; it rebuilds the file without
// the emptied pages.
Reply memory_forget_all(Call& c) {
  return with_db(c, [&](sqlite3* db) -> Reply {
    exec(db, "DELETE FROM memories");
    exec(db, "DELETE FROM meta WHERE k = 'summary'");
    exec(db, "VACUUM");
    return json(nullptr);
  });
}

Reply memory_set(Call& c) {
  const std::string k = c.text("k");
  const std::string v = clip_chars(c.text("v"), kValueMax);
  // "vecModel" belongs to memory_vecs; nothing else is a setting.
  if (k != "summary" && k != "on" && k != "health") return shell::fail("not allowed");
  return with_db(c, [&](sqlite3* db) -> Reply {
    Stmt st(db, "INSERT INTO meta (k, v) VALUES (?1, ?2) ON CONFLICT(k) DO UPDATE SET v = excluded.v");
    st.text(1, k).text(2, v).run();
    return json(nullptr);
  });
}

Reply memory_vecs(Call& c) {
  const std::string model = c.text("model");
  const std::vector<VecItem> items = read_vec_items(c);
  return with_db(c, [&](sqlite3* db) -> Reply {
    bool same = false;
    {
      Stmt st(db, "SELECT v FROM meta WHERE k = 'vecModel'");
      if (st.step()) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
        const int n = sqlite3_column_bytes(st.get(), 0);
        // Compared as raw bytes, without the UTF-8 repair of column_text. With no stored model,
        // `same` stays false and the name is written for the first time.
        same = p && std::string_view(p, static_cast<size_t>(n)) == model;
      }
    }
    if (!same) {
      // Vectors of different models cannot be compared, so a new model starts from none.
      exec(db, "UPDATE memories SET vec = NULL");
      // Written after the vectors are cleared, each in its own commit: a failure in between leaves
      // the old name with no vectors, not old vectors under the new name.
      Stmt st(db, "INSERT INTO meta (k, v) VALUES ('vecModel', ?1) ON CONFLICT(k) DO UPDATE SET v = excluded.v");
      st.text(1, model).run();
    }
    Stmt st(db, "UPDATE memories SET vec = ?2 WHERE id = ?1");
    for (const auto& item : items) {
      if (item.skip) continue;
      // A named string, because the statement only borrows its bytes; it lives until the reset
      // below lets go of them.
      const std::string blob = vec_blob(item.vec);
      st.int64(1, item.id).blob(2, blob).run();
      st.reset();
    }
    return json(nullptr);
  });
}

}  // namespace

void register_memory_commands(shell::Dispatcher& d) {
  using shell::Mode;
  // On the worker pool: a statement waits up to the busy timeout for another program's lock.
  d.add("memory_all", Mode::A, memory_all);
  d.add("memory_add", Mode::A, memory_add);
  d.add("memory_update", Mode::A, memory_update);
  d.add("memory_used", Mode::A, memory_used);
  d.add("memory_forget", Mode::A, memory_forget);
  d.add("memory_forget_all", Mode::A, memory_forget_all);
  d.add("memory_set", Mode::A, memory_set);
  d.add("memory_vecs", Mode::A, memory_vecs);
}

}  // namespace q::memory
