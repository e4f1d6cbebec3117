// The safe key sealed in key.json: wrapped with the presence gate's key (kind "hello"), or with
// this account's own protection (kind "plain"): a per-person master key kept in the keyring,
// so a key file copied to another account or computer does not open.
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <mutex>

#include "common/files.h"
#include "common/text.h"
#include "platform/secrets.h"
#include "safe/gate.h"
#include "safe/gate_use.h"
#include "safe/safe.h"
#include "safe/safe_files.h"
#include "safe/sealing.h"

namespace fs = std::filesystem;

namespace q::safe {

using shell::Call;
using shell::fail;
using shell::json;
using shell::Reply;

namespace {

// Sizes in bytes. kKey serves the AES-256 key, the master secret and the safe key alike, so a
// "plain" blob holding a safe key is 12 + 32 + 16 = 60 bytes.
constexpr size_t kNonce = 12, kTag = 16, kKey = 32;
// A key file is a few hundred bytes; anything far larger is not one.
constexpr uintmax_t kMaxKeyFile = 65536;

// The extra data of every "plain" wrapping; changing it makes existing key files unreadable.
constexpr std::string_view kEntropy = "quorins-safe";
// The text goes into the tag of each "plain" blob, so an edit that changes its length stops the
// build here instead of locking people out.
static_assert(kEntropy.size() == 12);
// Prefix of the hash that turns the keyring's master secret into the wrapping key.
constexpr std::string_view kWrapLabel = "quorins-safe-wrap";

// Hashes a followed directly by b. Nothing marks the border between them, so a should stay a fixed
// label, as kWrapLabel is.
std::string sha256(std::string_view a, std::string_view b) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned int n = 0;
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, a.data(), a.size());
  EVP_DigestUpdate(ctx, b.data(), b.size());
  EVP_DigestFinal_ex(ctx, out, &n);
  EVP_MD_CTX_free(ctx);
  return std::string(reinterpret_cast<char*>(out), n);
}

}  // namespace

// The key must be 32 bytes, since OpenSSL reads that many through the bare pointer. A nonce must
// not repeat under the same key, or GCM loses its protection; the callers here draw 12 fresh
// random bytes for each seal. Throws when OpenSSL reports a failure.
std::string aes_gcm_seal(std::string_view key, std::string_view nonce, std::string_view plain, std::string_view aad) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // GCM ciphertext is as long as the plain text, so a 32-byte key gives 48 bytes here, with the
  // tag starting at offset 32.
  std::string out(plain.size() + kTag, '\0');
  int n = 0, m = 0;
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* iv = reinterpret_cast<const unsigned char*>(nonce.data());
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // The order matters: the cipher is chosen first, then the nonce length is set, and then the key
  // and nonce go in, because the nonce is read with the length known at that moment.
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, k, iv) == 1;
  // A null output pointer tells OpenSSL that these bytes are authenticated but not encrypted. They
  // must go in before the plain text.
  if (ok && !aad.empty())
    ok = EVP_EncryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                           static_cast<int>(aad.size())) == 1;
  // The final step adds no bytes in GCM but completes the tag, so the tag can be fetched only
  // after it.
  ok = ok &&
       EVP_EncryptUpdate(ctx, o, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                         static_cast<int>(plain.size())) == 1 &&
       EVP_EncryptFinal_ex(ctx, o + n, &m) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTag), o + plain.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("AES-GCM failed");
  return out;
}

// Gives nothing when the key, nonce, extra data or sealed bytes differ from those used for
// sealing; the caller can't tell which one it was.
std::optional<std::string> aes_gcm_open(std::string_view key, std::string_view nonce, std::string_view sealed,
                                        std::string_view aad) {
  // Without the length test the subtraction below would wrap round to a huge size for input
  // shorter than a tag.
  if (key.size() != kKey || sealed.size() < kTag) return std::nullopt;
  const size_t len = sealed.size() - kTag;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(len, '\0');
  int n = 0, m = 0;
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* iv = reinterpret_cast<const unsigned char*>(nonce.data());
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // Copied because the control call takes a pointer to writable memory, and the sealed view is
  // read-only.
  std::string tag(sealed.substr(len));
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, k, iv) == 1;
  if (ok && !aad.empty())
    ok = EVP_DecryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                           static_cast<int>(aad.size())) == 1;
  // The decrypted bytes are unproven until the final step has compared the tag, which must be set
  // before it. On a mismatch they are dropped with the rest of the result.
  ok = ok &&
       EVP_DecryptUpdate(ctx, o, &n, reinterpret_cast<const unsigned char*>(sealed.data()), static_cast<int>(len)) ==
           1 &&
       EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTag), tag.data()) == 1 &&
       EVP_DecryptFinal_ex(ctx, o + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return out;
}

// "main" becomes "safe-main". Another spelling would miss the stored master secret, and existing
// "plain" key files would no longer open.
std::string keyring_account(std::string_view owner) { return "safe-" + std::string(owner); }

namespace {

struct Master {
  std::string key;    // the wrapping key, 32 bytes
  std::string error;  // kNoKeyringText or kDidNotOpenText
};

// Reads two lowercase digits per byte: "1f" gives 1 * 16 + 15 = 31. An odd length, capitals or
// other characters give nothing.
std::optional<std::string> hex_bytes(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    auto nib = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    const int hi = nib(hex[i]), lo = nib(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// The person's master secret from the keyring; made on first use only when sealing. One caller
// at a time, so two seals never make two masters.
Master master_key(std::string_view owner, bool create) {
  static std::mutex mu;
  std::lock_guard lk(mu);
  const std::string account = keyring_account(owner);
  auto found = platform::secret_lookup("Quorins", account);
  // A keyring that can't be asked is told apart from one that answers without a secret; taking the
  // first for the second would make a new master over an existing one.
  if (!found.ok) return {{}, kNoKeyringText};
  std::string secret;
  if (found.secret) {
    auto bytes = hex_bytes(*found.secret);
    // A damaged entry is refused, not replaced: a new secret could not open the key files sealed
    // under the old one.
    if (!bytes || bytes->size() != kKey) return {{}, kDidNotOpenText};
    secret = std::move(*bytes);
  } else {
    // When opening, a missing secret ends the attempt, since a new one would fit no existing blob.
    if (!create) return {{}, kDidNotOpenText};
    secret = random_bytes(kKey);
    // The secret must be in the keyring before it is used, otherwise a key file could be sealed
    // under a secret that is lost when the call ends.
    auto stored = platform::secret_store("Quorins", account, "Quorins safe (" + std::string(owner) + ")",
                                         hex_string(secret));
    if (!stored.ok) return {{}, kNoKeyringText};
  }
  // Callers get the labelled hash, not the secret itself.
  return {sha256(kWrapLabel, secret), {}};
}

}  // namespace

// The protect flag also decides whether master_key may create a secret. An exception from
// aes_gcm_seal passes through to the caller.
KeyBytes dpapi_protect(std::string_view owner, std::string_view bytes, bool protect) {
  auto master = master_key(owner, protect);
  if (!master.error.empty()) return {{}, master.error};
  if (protect) {
    const std::string nonce = random_bytes(kNonce);
    return {nonce + aes_gcm_seal(master.key, nonce, bytes, kEntropy), {}};
  }
  // The blob is nonce, ciphertext, tag: too short to hold those is no blob of ours.
  if (bytes.size() < kNonce + kTag) return {{}, kDidNotOpenText};
  // In a 60-byte blob the first 12 bytes are the nonce, and the other 48 are ciphertext and tag as
  // aes_gcm_open expects them.
  auto opened = aes_gcm_open(master.key, bytes.substr(0, kNonce), bytes.substr(kNonce), kEntropy);
  if (!opened) return {{}, kDidNotOpenText};
  return {std::move(*opened), {}};
}

// safe_owner maps each unknown label to "main", so without this check a chat window could seal or
// open the main person's key.
std::optional<std::string> safe_window_check(std::string_view label) {
  if (label == "main" || label == "p2" || label == "p3") return std::nullopt;
  return std::string("Not from this window.");
}

// Tries the owner's existing credential first and makes one when that fails, so the person may be
// asked twice. Without a gate the keyring does the wrapping.
KeyFile seal_key(shell::AppApi& app, std::string_view owner, std::string_view key) {
  if (gate_available()) {
    GateKey wrap = gate_unlock(app, std::string(owner), false);
    if (!wrap.ok()) {
      // A cancel must stop here, because the next call replaces the credential of this name. Other
      // errors go on to making a new one.
      if (wrap.error == kNotNowText) return {{}, wrap.error};
      wrap = gate_unlock(app, std::string(owner), true);
      if (!wrap.ok()) return {{}, wrap.error};
    }
    // GateKey::ok() looks at the error text alone, and the gate can be replaced, so the length is
    // checked before OpenSSL reads 32 bytes.
    if (wrap.key.size() != kKey) return {{}, kDidNotOpenText};
    const std::string nonce = random_bytes(kNonce);
    // Here the nonce has its own member "iv", and "ct" holds ciphertext and tag: 48 bytes for a
    // 32-byte key, or 64 base64 characters. No extra data is bound in, so opening must pass none
    // either.
    return {{{"kind", "hello"}, {"iv", base64_encode(nonce)}, {"ct", base64_encode(aes_gcm_seal(wrap.key, nonce, key, {}))}},
            {}};
  }
  auto blob = dpapi_protect(owner, key, true);
  if (!blob.ok()) return {{}, blob.error};
  // No "iv" member is needed, as the blob begins with its nonce.
  return {{{"kind", "plain"}, {"ct", base64_encode(blob.bytes)}}, {}};
}

// The file's own kind picks the way to open it, not whether a gate is available now, so a "plain"
// file still opens after a gate has appeared.
KeyBytes unseal_key(shell::AppApi& app, const json& file, std::string_view owner) {
  const json* kind = file.is_object() && file.contains("kind") ? &file["kind"] : nullptr;
  if (!kind || !kind->is_string() || (*kind != "hello" && *kind != "plain")) return {{}, "bad key file"};
  // A missing or non-string member reads as empty text, which is too short to pass the later size
  // checks.
  auto text_of = [&](const char* k) -> std::string {
    auto it = file.find(k);
    return it != file.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (*kind == "hello") {
    GateKey wrap = gate_unlock(app, std::string(owner), false);
    if (!wrap.ok()) return {{}, wrap.error};
    auto iv = base64_decode(text_of("iv"));
    auto ct = base64_decode(text_of("ct"));
    if (!iv || !ct || iv->size() != kNonce) return {{}, "bad key file"};
    if (ct->size() < kTag) return {{}, "bad key file"};  // no room for the tag
    auto opened = aes_gcm_open(wrap.key, *iv, *ct, {});
    if (!opened) return {{}, kDidNotOpenText};
    return {std::move(*opened), {}};
  }
  auto blob = base64_decode(text_of("ct"));
  if (!blob) return {{}, "bad key file"};
  return dpapi_protect(owner, *blob, false);
}

namespace {

fs::path key_file_path(const fs::path& folder) { return folder / "key.json"; }

// Works on code points because some white space, such as the no-break space, takes more than one
// byte in UTF-8. Text of white space alone ends with b equal to e and gives an empty string.
std::string trim_white(std::string_view s) {
  std::u32string u = utf8_decode(s);
  size_t b = 0, e = u.size();
  while (b < e && is_unicode_white_space(u[b])) ++b;
  while (e > b && is_unicode_white_space(u[e - 1])) --e;
  return utf8_encode(std::u32string_view(u).substr(b, e - b));
}

// Asks the same question as seal_key, so this is the kind the next seal would use; an existing
// key.json may hold the other one.
Reply safe_lock_kind(Call&) { return json(gate_available() ? "hello" : "plain"); }

Reply safe_sealed(Call& call) {
  auto folder = safe_folder(call.label);
  if (!folder.ok()) return fail(folder.error);
  struct stat st {};
  // Any failure of stat answers false, not just a missing file.
  return json(::stat(key_file_path(folder.path).c_str(), &st) == 0);
}

Reply safe_seal(Call& call) {
  if (auto no = safe_window_check(call.label)) return fail(*no);
  const std::string text = call.text("key");
  auto key = base64_decode(trim_white(text));
  // Checked before the gate is used, so a malformed key costs the person no dialog.
  if (!key || key->size() != kKey) return fail("bad key");
  const std::string owner = safe_owner(call.label);
  auto folder = safe_folder(call.label);
  if (!folder.ok()) return fail(folder.error);
  // Nothing is written until sealing has succeeded, so a cancel or an unreachable keyring leaves
  // the earlier key.json in place.
  auto sealed = seal_key(call.app(), owner, *key);
  if (!sealed.ok()) return fail(sealed.error);
  // key.json.part, flushed, then renamed over key.json: the old file stays until then.
  if (auto err = write_atomic(key_file_path(folder.path), sealed.file.dump(), 0600)) return fail(err->text());
  return json(nullptr);
}

Reply safe_unseal(Call& call) {
  if (auto no = safe_window_check(call.label)) return fail(*no);
  const std::string owner = safe_owner(call.label);
  auto folder = safe_folder(call.label);
  if (!folder.ok()) return fail(folder.error);
  const fs::path path = key_file_path(folder.path);
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) return fail("no key here");
  // The size is tested before the file is read, so an oversized file is not loaded into memory.
  if (size > kMaxKeyFile) return fail("bad key file");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("no key here");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return fail("no key here");
  // With exceptions turned off, malformed text gives a discarded value, which is tested next.
  json file = json::parse(text, nullptr, false);
  if (file.is_discarded()) return fail("bad key file");
  auto opened = unseal_key(call.app(), file, owner);
  if (!opened.ok()) return fail(opened.error);
  return json(base64_encode(opened.bytes));
}

}  // namespace

void register_safe_key_commands(shell::Dispatcher& d) {
  using shell::Mode;
  d.add("safe_lock_kind", Mode::A, safe_lock_kind);
  d.add("safe_sealed", Mode::S, safe_sealed);
  d.add("safe_seal", Mode::A, safe_seal);
  d.add("safe_unseal", Mode::A, safe_unseal);
}

}  // namespace q::safe
