/*
 * Stores, looks up and clears a secret by its service and account through libsecret's synchronous
 * calls, so the calling thread waits until the store answers. All three operations pass the same
 * schema and the same two attributes, which is how a lookup or clear finds what a store wrote.
 * Failures come back as text in the result.
 */
#include "platform/secrets.h"

#include <libsecret/secret.h>

namespace q::platform {

namespace {

const SecretSchema* schema() {
  // Matched by attributes only, so the entries can be found by service and account alone.
  static const SecretSchema s = {"com.tallowmere.quorins.Credential",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes over err and frees it, so the message is copied out first; a null err gets the fixed text.
std::string take_error(GError* err) {
  std::string msg = err && err->message ? err->message : "the credential store did not answer";
  if (err) g_error_free(err);
  return msg;
}

}  // namespace

SecretResult secret_store(const std::string& service, const std::string& account, const std::string& label,
                          const std::string& secret) {
  GError* err = nullptr;
  // Storing again for the same service and account replaces the earlier secret; the label is only
  // for display.
  const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                                 nullptr, &err, "service", service.c_str(), "account",
                                                 account.c_str(), nullptr);
  if (!ok) return {false, take_error(err)};
  return {true, {}};
}

SecretLookup secret_lookup(const std::string& service, const std::string& account) {
  GError* err = nullptr;
  gchar* pw = secret_password_lookup_sync(schema(), nullptr, &err, "service", service.c_str(), "account",
                                          account.c_str(), nullptr);
  // A null password without an error means nothing is stored, which counts as a successful lookup
  // with no secret.
  if (err) return {false, std::nullopt, take_error(err)};
  SecretLookup out{true, std::nullopt, {}};
  if (pw) {
    out.secret = std::string(pw);
    secret_password_free(pw);
  }
  return out;
}

SecretResult secret_clear(const std::string& service, const std::string& account) {
  GError* err = nullptr;
  // The return value is also false when nothing matched, so only err decides and clearing an
  // absent entry succeeds.
  secret_password_clear_sync(schema(), nullptr, &err, "service", service.c_str(), "account", account.c_str(),
                             nullptr);
  if (err) return {false, take_error(err)};
  return {true, {}};
}

}  // namespace q::platform
