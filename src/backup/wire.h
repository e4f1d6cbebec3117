// The phone-pull connection: length-prefixed frames sealed with AES-256-GCM, one sequence
// counter per direction. The computer is the client; it sends messages only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>
#include <nlohmann/json.hpp>

namespace q::backup {

using PullKey = std::array<unsigned char, 32>;

inline constexpr uint32_t kMinFrame = 33;        // nonce + tag + sequence + kind
inline constexpr uint32_t kMaxFrame = 2097152;   // 2 MiB
inline constexpr uint8_t kMessage = 0;
inline constexpr uint8_t kData = 1;

// Connects with a 10 s limit, then sets a 600 s read time-out. Answers the socket or the
// system's failure text.
std::variant<int, std::string> connect_phone(const std::string& ipv4, uint16_t port);

struct Frame {
  uint8_t kind = 0;
  std::string_view payload;  // valid until the next read
};

class PhoneLink {
 public:
  PhoneLink(int fd, const PullKey& key);  // owns fd from here on
  ~PhoneLink();
  PhoneLink(const PhoneLink&) = delete;
  PhoneLink& operator=(const PhoneLink&) = delete;

  // Sends one message (kind 0). Answers the failure text.
  std::optional<std::string> send(const nlohmann::json& message);
  // Reads, checks and opens the next frame, or answers the failure text.
  std::variant<Frame, std::string> read();

 private:
  int fd_;
  PullKey key_;
  uint32_t sent_ = 0;
  uint32_t received_ = 0;
  void* enc_ = nullptr;  // EVP_CIPHER_CTX*
  void* dec_ = nullptr;
  std::vector<unsigned char> in_;
};

}  // namespace q::backup
