/*
 * Turns a named page call into one answer. Dispatcher::handle looks the name up and runs the
 * handler on the calling thread or hands it to the spawn function, which in the app posts to
 * WorkerPool. The handler reads its arguments through the Call readers, which throw ArgError on a
 * bad value, and Dispatcher::run turns that and other standard exceptions into a Fail. The table
 * has no lock of its own, so commands are to be added before calls arrive from several threads.
 */
#include "shell/dispatcher.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <thread>

#include "common/text.h"
#include "shell/app.h"

namespace q::shell {

AppApi& Call::app() const {
  if (!ctx.app) throw std::logic_error("no app");
  return *ctx.app;
}

namespace {
// How much of an outside text a failure repeats.
constexpr size_t kEchoChars = 60;

// Only the start of the text: a page may send megabytes where a flag or a name belongs.
std::string echo_start(std::string_view text) {
  std::string start = clip_chars(text, kEchoChars);
  // The result is shorter only when clip_chars cut something, so a text that fits gets no
  // ellipsis.
  if (start.size() < text.size()) start += "\u2026";
  return start;
}
}  // namespace

std::string command_not_found(std::string_view name) { return "Command " + echo_start(name) + " not found"; }

std::string invalid_type(const json& v, const char* expected) {
  std::string found;
  switch (v.type()) {
    case json::value_t::null: found = "null"; break;
    case json::value_t::boolean: found = std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`"; break;
    case json::value_t::number_integer: found = "integer `" + std::to_string(v.get<int64_t>()) + "`"; break;
    case json::value_t::number_unsigned: found = "integer `" + std::to_string(v.get<uint64_t>()) + "`"; break;
    case json::value_t::number_float: found = "floating point `" + v.dump() + "`"; break;
    case json::value_t::string: {
      // Dumping through json adds the quotes and escapes. The replace handler keeps a text with
      // broken UTF-8 from throwing while its own failure is being worded.
      found = "string " + json(echo_start(v.get_ref<const std::string&>())).dump(-1, ' ', false, json::error_handler_t::replace);
      break;
    }
    case json::value_t::array: found = "sequence"; break;
    case json::value_t::object: found = "map"; break;
    default: found = "value"; break;
  }
  return "invalid type: " + found + ", expected " + expected;
}

static std::string invalid_value(const json& v, const char* expected) {
  std::string found = v.is_number_float() ? "floating point `" + v.dump() + "`" : "integer `" + v.dump() + "`";
  return "invalid value: " + found + ", expected " + expected;
}

ArgError Call::arg_error(const char* key, const std::string& reason) const {
  return ArgError("invalid args `" + std::string(key) + "` for command `" + name + "`: " + reason);
}

const json* Call::find(const char* key) const {
  if (is_bytes)
    throw arg_error(key, "command " + name + " expected a value for key " + key +
                             " but the IPC call used a bytes payload");
  // Arguments that are not an object read as having no keys: need reports the key as missing, and
  // the optional readers give nothing.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  if (it == args.end()) return nullptr;
  return &*it;
}

const json& Call::need(const char* key) const {
  // A null value counts as found here; it is the typed readers that refuse it, by its type.
  const json* v = find(key);
  if (!v) throw arg_error(key, "command " + name + " missing required key " + key);
  return *v;
}

std::string Call::text(const char* key) const {
  const json& v = need(key);
  if (!v.is_string()) throw arg_error(key, invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::optional<std::string> Call::opt_text(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw arg_error(key, invalid_type(*v, "a string"));
  return v->get<std::string>();
}

bool Call::flag(const char* key) const {
  const json& v = need(key);
  if (!v.is_boolean()) throw arg_error(key, invalid_type(v, "a boolean"));
  return v.get<bool>();
}

std::optional<bool> Call::opt_flag(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) throw arg_error(key, invalid_type(*v, "a boolean"));
  return v->get<bool>();
}

static int64_t read_i64(const Call& c, const char* key, const json& v) {
  // The parser stores 5 as unsigned and -5 as signed, and is_number_integer is true for both, so
  // the unsigned case needs its own branch with a check against the largest int64. A 5.0 is a
  // float and is refused as the wrong type.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
      throw c.arg_error(key, invalid_value(v, "i64"));
    return static_cast<int64_t>(v.get<uint64_t>());
  }
  throw c.arg_error(key, invalid_type(v, "i64"));
}

static uint64_t read_u64(const Call& c, const char* key, const json& v, uint64_t max, const char* kind) {
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > max) throw c.arg_error(key, invalid_value(v, kind));
    return v.get<uint64_t>();
  }
  // Signed values get here when the text was negative or native code built the number. The sign is
  // tested before the cast, since -1 cast to uint64_t would become a huge number.
  if (v.is_number_integer()) {
    if (v.get<int64_t>() < 0) throw c.arg_error(key, invalid_value(v, kind));
    if (uint64_t(v.get<int64_t>()) > max) throw c.arg_error(key, invalid_value(v, kind));
    return static_cast<uint64_t>(v.get<int64_t>());
  }
  throw c.arg_error(key, invalid_type(v, kind));
}

int64_t Call::int64(const char* key) const { return read_i64(*this, key, need(key)); }

std::optional<int64_t> Call::opt_int64(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return read_i64(*this, key, *v);
}

uint64_t Call::u64(const char* key) const {
  return read_u64(*this, key, need(key), std::numeric_limits<uint64_t>::max(), "u64");
}

std::optional<uint64_t> Call::opt_u64(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return read_u64(*this, key, *v, std::numeric_limits<uint64_t>::max(), "u64");
}

uint16_t Call::u16(const char* key) const {
  return static_cast<uint16_t>(read_u64(*this, key, need(key), 65535, "u16"));
}

double Call::number(const char* key) const {
  const json& v = need(key);
  if (!v.is_number()) throw arg_error(key, invalid_type(v, "f64"));
  return v.get<double>();
}

std::vector<uint8_t> Call::bytes(const char* key) const {
  const json& v = need(key);
  if (!v.is_array()) throw arg_error(key, invalid_type(v, "a sequence"));
  std::vector<uint8_t> out;
  out.reserve(v.size());
  // One bad element fails the whole argument: [1, 256] is refused as an invalid value for u8.
  for (const auto& e : v) out.push_back(static_cast<uint8_t>(read_u64(*this, key, e, 255, "u8")));
  return out;
}

const json& Call::list(const char* key) const {
  const json& v = need(key);
  if (!v.is_array()) throw arg_error(key, invalid_type(v, "a sequence"));
  return v;
}

std::optional<json> Call::opt_list(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_array()) throw arg_error(key, invalid_type(*v, "a sequence"));
  return *v;
}

std::optional<std::vector<std::string>> Call::opt_text_list(const char* key) const {
  auto l = opt_list(key);
  if (!l) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *l) {
    if (!e.is_string()) throw arg_error(key, invalid_type(e, "a string"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

const json& Call::value(const char* key) const { return need(key); }

std::optional<std::string> Call::header(const char* hname) const {
  auto it = headers.find(hname);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> header_text(const Call& call, const char* name) {
  auto v = call.header(name);
  if (!v) return std::nullopt;
  for (unsigned char c : *v)
    if (!(c == '\t' || (c >= 32 && c < 127))) return std::nullopt;
  return v;
}

void Dispatcher::add(std::string name, Mode mode, Handler handler) {
  // Adding a name again replaces its entry. A call already given to a worker keeps the old handler
  // alive through its shared pointer.
  table_[std::move(name)] = Entry{mode, std::make_shared<Handler>(std::move(handler))};
}

bool Dispatcher::has(std::string_view name) const { return table_.find(name) != table_.end(); }

std::optional<Mode> Dispatcher::mode_of(std::string_view name) const {
  auto it = table_.find(name);
  if (it == table_.end()) return std::nullopt;
  return it->second.mode;
}

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  for (const auto& [k, _] : table_) out.push_back(k);
  return out;
}

Reply Dispatcher::run(const Handler& h, Call& call) {
  try {
    return h(call);
  } catch (const ArgError& e) {
    // ArgError is itself a std::exception, so it is caught first; otherwise its text would reach
    // the page behind the "internal error" prefix.
    return Fail{e.what()};
  } catch (const std::exception& e) {
    // A command must never take the app down; the page gets a plain failure instead.
    return Fail{std::string("internal error: ") + e.what()};
  }
}

bool Dispatcher::handle(Call call, Responder respond) const {
  auto it = table_.find(std::string_view(call.name));
  // Here respond has not been called, so the caller must answer an unknown name itself.
  if (it == table_.end()) return false;
  auto handler = it->second.handler;
  if (it->second.mode == Mode::S || !spawn_) {
    respond(run(*handler, call));
    return true;
  }
  // The task outlives this function, so it owns the Call and shares the handler. The shared
  // pointer also spares copies of a large payload when the std::function is copied.
  auto shared = std::make_shared<Call>(std::move(call));
  spawn_([handler, shared, respond = std::move(respond)]() { respond(run(*handler, *shared)); });
  return true;
}

struct WorkerPool::Impl {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  size_t threads = 0, idle = 0, max_threads;
  bool stop = false;

  void worker() {
    std::unique_lock lk(mu);
    for (;;) {
      ++idle;
      // The condition is tested again when the time runs out, so a task posted at the last moment
      // is still taken. After 30 seconds with an empty queue the thread leaves, and it lowers the
      // thread count under the same lock that post reads it with.
      const bool got = cv.wait_for(lk, std::chrono::seconds(30), [&] { return stop || !queue.empty(); });
      --idle;
      if (stop || !got) {
        --threads;
        return;
      }
      auto task = std::move(queue.front());
      queue.pop_front();
      // The task runs unlocked, so it may block or post more work without holding up the pool.
      lk.unlock();
      task();
      lk.lock();
    }
  }
};

WorkerPool::WorkerPool(size_t max_threads) : impl_(new Impl) { impl_->max_threads = max_threads; }

WorkerPool::~WorkerPool() {
  // Workers are detached; the pool lives for the whole process in the app.
  std::lock_guard lk(impl_->mu);
  // Impl is not freed, because detached workers still use its mutex and flags. Tasks left in the
  // queue are not started after this.
  impl_->stop = true;
  impl_->cv.notify_all();
}

void WorkerPool::post(std::function<void()> task) {
  std::unique_lock lk(impl_->mu);
  impl_->queue.push_back(std::move(task));
  // A worker that was woken but has not yet taken its task still counts as idle, so idle is
  // compared with the queue length rather than with zero. With one idle worker and one task
  // waiting, a second post sees 1 < 2 and starts a thread. At the limit, tasks wait in the queue.
  if (impl_->idle < impl_->queue.size() && impl_->threads < impl_->max_threads) {
    ++impl_->threads;
    Impl* impl = impl_;
    std::thread([impl] { impl->worker(); }).detach();
  }
  impl_->cv.notify_one();
}

}  // namespace q::shell
