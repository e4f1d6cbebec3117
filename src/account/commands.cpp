// The account commands: thin handlers over sign_in.cpp and update.cpp.
#include "account/account.h"

namespace q::account {

// `site_base` moves into the update handler, which copies it for each call and asks the app then
// whether it is under test. Error text from either function becomes a `shell::fail`; an update
// without error answers null.
void register_account_commands(shell::Dispatcher& d, std::string site_base) {
  d.add("google_sign_in", shell::Mode::A, [](shell::Call& c) -> shell::Reply {
    auto out = google_sign_in(c.text("client"));
    if (!out.code) return shell::fail(out.error);
    return shell::json{{"code", out.code->code}, {"verifier", out.code->verifier}, {"redirect", out.code->redirect}};
  });
  d.add("run_update", shell::Mode::A, [base = std::move(site_base)](shell::Call& c) -> shell::Reply {
    if (auto err = run_update(c.app(), update_site(base, c.app().under_test()), c.text("sha256")))
      return shell::fail(*err);
    return nullptr;
  });
}

}  // namespace q::account
