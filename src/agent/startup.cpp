/*
 * Settles early whether this process gives way to a running app, by asking that app and by the
 * single-instance lock.
 */
#include "agent/startup.h"

#include "agent/agent.h"
#include "links/links.h"
#include "platform/single_instance.h"

namespace q::agent {

bool is_link_argument(std::string_view arg) { return arg.size() >= 8 && arg.substr(0, 8) == "quorins:"; }

bool offer_start_link(std::string_view link) {
  const auto reply = call_app("meet", json{{"link", std::string(link)}});
  if (reply.kind == CallOutcome::Reply) return true;
  links::keep_start_link(link);
  return false;
}

bool another_instance_running() {
  const bool already = platform::take_single_instance_lock() == platform::InstanceLock::HeldElsewhere;
  // Sent even when the lock is held elsewhere, because this call is what tells the running app.
  const bool answered = reply_ok(call_app("here", json::object()));
  return already || answered;
}

}  // namespace q::agent
