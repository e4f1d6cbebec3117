// The brain commands: thin handlers over local_ai.cpp and foundry.cpp.
#include "brains/brains.h"
#include "brains/install.h"

namespace q::brains {

using shell::Call;

namespace {

Reply local_ai(Call& call) {
  // A missing body stays none and makes the request a GET; a present one makes it a POST.
  const uint16_t port = call.u16("port");
  const std::string path = call.text("path");
  const auto body = call.opt_text("body");
  return local_ai_request(port, path, body);
}

Reply foundry_port(Call&) { return foundry_port_at(std::chrono::steady_clock::now()); }

}  // namespace

void register_brain_commands(shell::Dispatcher& d) {
  using shell::Mode;
  // Both can block for seconds, the request up to 120 and the tool up to 10, so they belong on the
  // worker pool.
  d.add("local_ai", Mode::A, local_ai);
  d.add("foundry_port", Mode::A, foundry_port);
  register_brain_install_commands(d);
}

}  // namespace q::brains
