/*
 * Keeps the gate that key sealing calls in a shared pointer behind a mutex and forwards each call
 * to it. A caller works on a snapshot of the pointer, so swapping the gate during a call leaves
 * the running one alive until it returns.
 */
#include "safe/gate_use.h"

#include <memory>
#include <mutex>

#include "safe/gate.h"

namespace q::safe {

namespace {

Gate real_gate() {
  return {hello_available, [](shell::AppApi& app, const std::string& name, bool create) {
            GateResult r = hello_unlock(app, name, create);
            if (!r.key) return GateKey{{}, r.error};
            return GateKey{std::string(reinterpret_cast<const char*>(r.key->data()), r.key->size()), {}};
          }};
}

std::mutex& gate_mutex() {
  static auto* mu = new std::mutex();
  return *mu;
}

std::shared_ptr<const Gate>& current() {
  static auto* gate = new std::shared_ptr<const Gate>(std::make_shared<const Gate>(real_gate()));
  return *gate;
}

std::shared_ptr<const Gate> snapshot() {
  // The lock covers just the pointer copy; held during unlock, it would block other callers while
  // the person decides.
  std::lock_guard lk(gate_mutex());
  return current();
}

}  // namespace

void use_gate(Gate gate) {
  std::lock_guard lk(gate_mutex());
  // A gate with one member missing counts as empty too, so neither call can meet an empty
  // function.
  current() = std::make_shared<const Gate>(gate.available && gate.unlock ? std::move(gate) : real_gate());
}

bool gate_available() { return snapshot()->available(); }

GateKey gate_unlock(shell::AppApi& app, const std::string& name, bool create) {
  return snapshot()->unlock(app, name, create);
}

}  // namespace q::safe
