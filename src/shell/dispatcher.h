// The single door from the pages to the native side: named commands with named arguments.
// Features register their commands here; the shell hands every page call to `handle`.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>
#include <nlohmann/json.hpp>

namespace q::shell {

using json = nlohmann::json;

class AppApi;  // app.h

// Mode S runs on the event-loop thread; mode A on the worker pool.
enum class Mode { S, A };

// A byte answer (the page receives an ArrayBuffer).
struct Bytes {
  std::string data;
};
// A failure: the page's promise rejects with this text.
struct Fail {
  std::string text;
};
using Reply = std::variant<json, Bytes, Fail>;
inline Reply fail(std::string text) { return Fail{std::move(text)}; }

// An argument that could not be read; its text is the page's failure text.
struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The managed states: one value per type, created at assembly, shared by every command.
class States {
 public:
  template <class T>
  T& get() {
    std::lock_guard lk(mu_);
    auto it = map_.find(typeid(T));
    if (it == map_.end()) throw std::logic_error(std::string("state not managed: ") + typeid(T).name());
    return *static_cast<T*>(it->second.get());
  }
  template <class T>
  T* find() {
    std::lock_guard lk(mu_);
    auto it = map_.find(typeid(T));
    return it == map_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  template <class T, class... A>
  T& manage(A&&... args) {
    std::lock_guard lk(mu_);
    auto p = std::shared_ptr<void>(new T(std::forward<A>(args)...), [](void* v) { delete static_cast<T*>(v); });
    map_[typeid(T)] = p;
    return *static_cast<T*>(p.get());
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> map_;
};

// What the shell hands each command: the app (events, windows, exit) and the managed states.
struct Context {
  AppApi* app = nullptr;
  States* states = nullptr;
};

// One page call. The label is the calling window's, as the native side knows it.
class Call {
 public:
  std::string name;
  bool is_bytes = false;
  json args;                                   // the JSON payload (when !is_bytes)
  std::string body;                            // the byte payload (when is_bytes)
  std::map<std::string, std::string> headers;  // lower-case names
  std::string label;                           // calling window
  Context ctx;

  AppApi& app() const;
  template <class T>
  T& state() const {
    return ctx.states->get<T>();
  }

  // Argument readers. Required ones throw ArgError for absent keys and null; optional ones
  // give nullopt for absent keys and null. Wrong types throw ArgError with the reader's text.
  std::string text(const char* key) const;
  std::optional<std::string> opt_text(const char* key) const;
  bool flag(const char* key) const;
  std::optional<bool> opt_flag(const char* key) const;
  int64_t int64(const char* key) const;
  std::optional<int64_t> opt_int64(const char* key) const;
  uint64_t u64(const char* key) const;
  std::optional<uint64_t> opt_u64(const char* key) const;
  uint16_t u16(const char* key) const;
  double number(const char* key) const;
  std::vector<uint8_t> bytes(const char* key) const;
  const json& list(const char* key) const;
  std::optional<json> opt_list(const char* key) const;
  const json& value(const char* key) const;
  std::optional<std::vector<std::string>> opt_text_list(const char* key) const;

  // A header of a byte-payload call, if sent.
  std::optional<std::string> header(const char* name) const;

  // Builds the reader's failure text for `key` (for commands that read their own shapes).
  ArgError arg_error(const char* key, const std::string& reason) const;

 private:
  const json* find(const char* key) const;  // throws for a byte payload; nullptr when absent
  const json& need(const char* key) const;
};

// The JSON reader's message for a value of the wrong kind.
std::string invalid_type(const json& v, const char* expected);

// "Command {name} not found" for a name no command has, the name clipped as the readers clip
// the texts they repeat.
std::string command_not_found(std::string_view name);

// A header of a byte-payload call as text; none when missing or holding anything but tab and
// space to "~".
std::optional<std::string> header_text(const Call& call, const char* name);

using Handler = std::function<Reply(Call&)>;
using Responder = std::function<void(Reply)>;

class Dispatcher {
 public:
  void add(std::string name, Mode mode, Handler handler);
  bool has(std::string_view name) const;
  std::optional<Mode> mode_of(std::string_view name) const;
  std::vector<std::string> names() const;

  // Runs or queues the call. Answers exactly once through `respond` when the name is known
  // (from the calling thread for mode S, from a worker for mode A); false when it is not.
  bool handle(Call call, Responder respond) const;

  // Where mode A calls run; the shell sets its pool, tests may run them inline.
  using Spawn = std::function<void(std::function<void()>)>;
  void set_spawn(Spawn spawn) { spawn_ = std::move(spawn); }

  static Reply run(const Handler& h, Call& call);

 private:
  struct Entry {
    Mode mode;
    std::shared_ptr<Handler> handler;
  };
  std::map<std::string, Entry, std::less<>> table_;
  Spawn spawn_;
};

// An elastic pool for mode A work: blocking calls are expected, so it grows as needed and
// idle threads leave after a while.
class WorkerPool {
 public:
  explicit WorkerPool(size_t max_threads = 64);
  ~WorkerPool();
  void post(std::function<void()> task);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace q::shell
