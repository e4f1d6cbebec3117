/*
 * Opens a TCP connection within a time limit and carries encrypted, numbered frames over it.
 * `connect_phone` yields a blocking socket that a `PhoneLink` then owns and closes. On the wire a
 * frame is a 4-byte length, a 12-byte nonce, the sealed part (4-byte sequence, 1-byte kind,
 * payload) and a 16-byte tag. Sending and reading have separate cipher contexts and counters, and
 * failures come back as text rather than exceptions.
 */
#include "backup/wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace q::backup {

namespace {

// On Linux, ETIMEDOUT gives "Connection timed out (os error 110)".
std::string os_text(int err) {
  return std::error_code(err, std::system_category()).message() + " (os error " + std::to_string(err) + ")";
}

// Reads exactly n bytes, or answers the failure text.
std::optional<std::string> read_exact(int fd, unsigned char* p, size_t n) {
  while (n > 0) {
    const ssize_t got = ::recv(fd, p, n, 0);
    // TCP keeps no frame boundaries: one call may bring only part of what was asked for, so the
    // loop goes on with the rest.
    if (got > 0) {
      p += got;
      n -= static_cast<size_t>(got);
      continue;
    }
    // The phone hung up in the middle of a frame: no errno, so the system's text for it.
    if (got == 0) return os_text(ECONNRESET);
    if (errno == EINTR) continue;
    // The receive time-out shows up as "try again"; say what it means.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return os_text(ETIMEDOUT);
    return os_text(errno);
  }
  return std::nullopt;
}

// Repeats until the kernel has taken all n bytes. MSG_NOSIGNAL makes a closed connection an
// ordinary error here; without it SIGPIPE could end the process.
std::optional<std::string> write_all(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    const ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put < 0) {
      if (errno == EINTR) continue;
      return os_text(errno);
    }
    p += put;
    n -= static_cast<size_t>(put);
  }
  return std::nullopt;
}

// Most significant byte first: 33 becomes 00 00 00 21 in hex.
void put_u32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

uint32_t get_u32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace

std::variant<int, std::string> connect_phone(const std::string& ipv4, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, ipv4.c_str(), &addr.sin_addr) != 1) return os_text(EINVAL);
  // Non-blocking only for the connect, so that the `poll` below can limit the wait.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return os_text(errno);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno != EINPROGRESS) {
    // Saved first, because `close` may overwrite errno.
    const int err = errno;
    ::close(fd);
    return os_text(err);
  }
  if (rc != 0) {
    pollfd pfd{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&pfd, 1, 10000);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
      const int err = ready == 0 ? ETIMEDOUT : errno;
      ::close(fd);
      return os_text(err);
    }
    // A refused connection also wakes `poll`, so being ready does not prove success; SO_ERROR
    // holds the real outcome.
    int soerr = 0;
    socklen_t len = sizeof soerr;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
    if (soerr != 0) {
      ::close(fd);
      return os_text(soerr);
    }
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // This time-out acts only on a blocking socket, hence the flag cleared just above. When it
  // expires, `recv` fails with EAGAIN, which `read_exact` reports as a time-out.
  timeval tv{600, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);  // a failure here is ignored
  return fd;
}

// Only the cipher is chosen here; key and nonce are set for each frame. A context that could not
// be allocated stays null and surfaces as "lock" or "unlock" on first use.
PhoneLink::PhoneLink(int fd, const PullKey& key) : fd_(fd), key_(key) {
  enc_ = EVP_CIPHER_CTX_new();
  dec_ = EVP_CIPHER_CTX_new();
  if (enc_) EVP_EncryptInit_ex(static_cast<EVP_CIPHER_CTX*>(enc_), EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  if (dec_) EVP_DecryptInit_ex(static_cast<EVP_CIPHER_CTX*>(dec_), EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
}

PhoneLink::~PhoneLink() {
  EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(enc_));
  EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(dec_));
  OPENSSL_cleanse(key_.data(), key_.size());
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> PhoneLink::send(const nlohmann::json& message) {
  // Invalid UTF-8 is replaced, where the default handler would throw.
  const std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const size_t plain_len = 5 + text.size();
  // The text "{}" gives 5 + 2 = 7 plain bytes and a frame of 12 + 7 + 16 = 35; with the length in
  // front, 39 bytes are sent.
  const size_t frame_len = 12 + plain_len + 16;
  if (frame_len > kMaxFrame) return std::string("lock");
  std::vector<unsigned char> buf(4 + frame_len);
  unsigned char* nonce = buf.data() + 4;
  unsigned char* sealed = nonce + 12;
  put_u32(buf.data(), static_cast<uint32_t>(frame_len));
  put_u32(sealed, sent_);
  sealed[4] = kMessage;
  std::memcpy(sealed + 5, text.data(), text.size());
  sent_ += 1;

  auto* ctx = static_cast<EVP_CIPHER_CTX*>(enc_);
  int n = 0, fin = 0;
  // GCM needs a fresh nonce for every frame under one key. The text is sealed in place and the tag
  // goes right behind it.
  if (!ctx || RAND_bytes(nonce, 12) != 1 ||
      EVP_EncryptInit_ex(ctx, nullptr, nullptr, key_.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx, sealed, &n, sealed, static_cast<int>(plain_len)) != 1 ||
      EVP_EncryptFinal_ex(ctx, sealed + n, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, sealed + plain_len) != 1)
    return std::string("lock");
  return write_all(fd_, buf.data(), buf.size());
}

std::variant<Frame, std::string> PhoneLink::read() {
  unsigned char head[4];
  if (auto err = read_exact(fd_, head, 4)) return *err;
  const uint32_t len = get_u32(head);
  // Checked before the resize, so a wrong length cannot demand gigabytes. The minimum also keeps
  // the subtraction of 28 below from wrapping.
  if (len < kMinFrame || len > kMaxFrame) return std::string("bad frame");
  in_.resize(len);
  if (auto err = read_exact(fd_, in_.data(), len)) return *err;

  const unsigned char* nonce = in_.data();
  unsigned char* sealed = in_.data() + 12;
  const size_t plain_len = len - 12 - 16;
  unsigned char* tag = sealed + plain_len;
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(dec_);
  int n = 0, fin = 0;
  // Opened in place: the plaintext replaces the ciphertext in the same buffer.
  if (!ctx || EVP_DecryptInit_ex(ctx, nullptr, nullptr, key_.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx, sealed, &n, sealed, static_cast<int>(plain_len)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx, sealed + n, &fin) != 1)
    return std::string("unlock");
  if (plain_len <= 4) return std::string("bad frame");
  // The number lies inside the sealed part, so it is compared only after the tag has passed. A
  // repeated or missing frame ends here, and the counter moves only for an accepted one.
  if (get_u32(sealed) != received_) return std::string("order");
  received_ += 1;
  Frame f;
  f.kind = sealed[4];
  f.payload = std::string_view(reinterpret_cast<const char*>(sealed + 5), plain_len - 5);
  return f;
}

}  // namespace q::backup
