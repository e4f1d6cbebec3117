#include "safe/gate_use.h"

#include <memory>
#include <mutex>

namespace q::safe {

namespace {

std::mutex& gate_mutex() {
  static auto* mu = new std::mutex();
  return *mu;
}

std::shared_ptr<const Gate>& current() {
  static auto* gate = new std::shared_ptr<const Gate>(std::make_shared<const Gate>(Gate{
      [] { return false; },
      [](const std::string&, bool) { return GateKey{{}, "Not now."}; },
  }));
  return *gate;
}

std::shared_ptr<const Gate> snapshot() {
  std::lock_guard lk(gate_mutex());
  return current();
}

}  // namespace

void use_gate(Gate gate) {
  std::lock_guard lk(gate_mutex());
  current() = std::make_shared<const Gate>(std::move(gate));
}

bool gate_available() { return snapshot()->available(); }

GateKey gate_unlock(const std::string& name, bool create) { return snapshot()->unlock(name, create); }

}  // namespace q::safe
