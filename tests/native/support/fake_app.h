// A stand-in for the running app in native tests: records events, runs main-thread work inline.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "shell/dispatcher.h"

namespace q::test {

// Lets a test call a registered command the way a page does and look at its effects. Invoker
// builds a Call, points its context at its own FakeApp and States, passes it to the dispatcher and
// returns the captured reply. Events sent meanwhile gather in the app until take_events empties
// them. App and states last as long as the Invoker, so one call can see what an earlier one left.
struct SentEvent {
  std::string label;  // "*" for every window
  std::string event;
  nlohmann::json payload;
};

class FakeApp : public shell::AppApi {
 public:
  void emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lk(mu);
    events.push_back({label, event, payload});
  }
  void emit_all(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lk(mu);
    events.push_back({"*", event, payload});
  }
  // The work has finished when this returns, so a caller must not hold a non-recursive lock that
  // fn also takes.
  void run_on_main(std::function<void()> fn) override { fn(); }
  void exit(int code) override { exit_code = code; }
  bool allow_folder(const std::string& folder) override {
    std::lock_guard lk(mu);
    allowed.insert(folder);
    return true;
  }
  bool has_window(const std::string& label) override { return windows.count(label) > 0; }
  bool under_test() const override { return test_mode; }
  std::vector<std::string> window_labels() override { return {windows.begin(), windows.end()}; }

  // Hands over the events and leaves the list empty, so a second call returns just what was sent
  // in between.
  std::vector<SentEvent> take_events() {
    std::lock_guard lk(mu);
    return std::exchange(events, {});
  }

  // Guards events and allowed; the other fields are used without it, so set them before other
  // threads run.
  std::mutex mu;
  std::vector<SentEvent> events;
  std::set<std::string> allowed;
  std::set<std::string> windows{"main"};
  // Stays -1 until exit is called.
  int exit_code = -1;
  bool test_mode = false;
};

// Calls a registered command as a page would, and waits for its one answer.
struct Invoker {
  shell::Dispatcher dispatcher;
  shell::States states;
  FakeApp app;

  // JSON arguments from the window `label`.
  shell::Reply call(const std::string& name, const nlohmann::json& args, const std::string& label = "main") {
    shell::Call c;
    c.name = name;
    c.args = args;
    c.label = label;
    return run(std::move(c));
  }
  // A byte payload with its headers.
  shell::Reply call_bytes(const std::string& name, std::string body,
                          std::map<std::string, std::string> headers, const std::string& label = "main") {
    shell::Call c;
    c.name = name;
    c.is_bytes = true;
    c.body = std::move(body);
    c.headers = std::move(headers);
    c.label = label;
    return run(std::move(c));
  }
  shell::Reply run(shell::Call c) {
    c.ctx = {&app, &states};
    // Copied first because c is moved into handle, and the not-found text still needs the name.
    const std::string name = c.name;
    std::optional<shell::Reply> got;
    // The callback writes to a local by reference, so the answer has to arrive before handle
    // returns.
    const bool handled = dispatcher.handle(std::move(c), [&](shell::Reply r) { got = std::move(r); });
    if (!handled) return shell::Fail{shell::command_not_found(name)};
    return std::move(*got);  // no spawn set: mode A runs inline too
  }
};

inline bool is_fail(const shell::Reply& r) { return std::holds_alternative<shell::Fail>(r); }
inline std::string fail_text(const shell::Reply& r) {
  return is_fail(r) ? std::get<shell::Fail>(r).text : std::string("<not a failure>");
}
// std::get throws std::bad_variant_access when the reply is of another kind, so a failed command
// ends the test here; check is_fail first.
inline const nlohmann::json& value_of(const shell::Reply& r) { return std::get<nlohmann::json>(r); }
inline const std::string& bytes_of(const shell::Reply& r) { return std::get<shell::Bytes>(r).data; }

}  // namespace q::test
