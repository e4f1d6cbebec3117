#pragma once
// SHA-256 fed piece by piece: files and downloads are hashed as they are read or written.

#include <openssl/evp.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "common/text.h"

namespace q {

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void add(const void* p, size_t n) { EVP_DigestUpdate(ctx_, p, n); }
  void add(std::string_view b) { add(b.data(), b.size()); }
  /** The lower-case hex digest; ends the hashing. */
  std::string hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, out, &n);
    return hex_string(std::string_view(reinterpret_cast<const char*>(out), n));
  }

 private:
  EVP_MD_CTX* ctx_;
};

}  // namespace q
