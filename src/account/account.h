// The account's native side: Google sign-in through the person's browser with a loopback
// redirect and PKCE, and the application update (download, check, start the setup program).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/dispatcher.h"

namespace q::account {

// --- Google sign-in ---

inline constexpr std::string_view kGoogleAuthBase = "https://accounts.google.com/o/oauth2/v2/auth";
inline constexpr std::string_view kNotSetUp = "Google sign-in isn't set up.";
inline constexpr std::string_view kGoogleFailed = "Google didn't sign you in. Try again, or use your email.";
inline constexpr std::string_view kGoogleTooLong = "Google sign-in took too long. Try again.";

// The pages the browser shows once the redirect came in.
extern const std::string_view kSignedInPage;
extern const std::string_view kNotSignedInPage;

// 1 to 200 of ASCII letters, digits, "-", "_", ".".
bool good_client_id(std::string_view id);
// Letters, digits and "-_.~" kept; every other byte as "%" and two upper-case hex digits.
std::string percent_encode(std::string_view text);
// Base64url without padding.
std::string base64url(std::string_view bytes);
// base64url(SHA-256(verifier)).
std::string pkce_challenge(std::string_view verifier);
// The authorisation address with its query keys in their fixed order.
std::string google_auth_url(std::string_view client, std::string_view redirect, std::string_view challenge,
                             std::string_view state);

struct GoogleCode {
  std::string code, verifier, redirect;
};
struct GoogleOutcome {
  std::optional<GoogleCode> code;
  std::string error;
};
// The whole sign-in: checks the client id, opens the browser on the authorisation address and
// waits (up to 180 s) for its redirect to a loopback listener of its own. Blocks.
GoogleOutcome google_sign_in(std::string_view client);

// --- Application update ---

inline constexpr std::string_view kUpdateLooksWrong = "The update check looked wrong. Try again later.";
inline constexpr std::string_view kUpdateBusy = "An update is already on its way.";
inline constexpr std::string_view kUpdateStopped = "The download stopped. Are you online?";
inline constexpr std::string_view kUpdateEarly = "The download stopped early. Try again.";
inline constexpr std::string_view kUpdateUnchecked = "The download didn't check out. Try again later.";
// This platform's setup program on the site, and its name once checked.
inline constexpr std::string_view kSetupName = "Quorins-setup.run";

// Where the update comes from: the site's base address, and under test the tests' own CA and a
// plain-HTTP site on this computer.
struct UpdateSite {
  std::string base;
  std::string ca_file;
  bool under_test = false;
};
UpdateSite update_site(std::string base, bool under_test);

// Downloads the setup program into a fresh private file, hashing it as it is written, and
// starts it with "/P", "/R", "/UPDATE" once its digest equals `sha256` (any case). "update"
// [count, total] goes to every window per piece. Nothing unchecked is left behind or started.
// One at a time; blocks.
std::optional<std::string> run_update(shell::AppApi& app, const UpdateSite& site, std::string_view sha256);

// google_sign_in and run_update (mode A); `site_base` is the site the pages use.
void register_account_commands(shell::Dispatcher& dispatcher, std::string site_base);

}  // namespace q::account
