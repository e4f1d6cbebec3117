/*
 * Converts bytes to base64 text and back, in the standard and the URL alphabet, and draws random
 * bytes from the kernel. Both encoders share one routine and both decoders end in another, with
 * the alphabet and padding as the differences. Decoding is strict: for each alphabet, a byte
 * string has exactly one text that is accepted.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "safe/safe_files.h"

namespace q::safe {

namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view in, const char* alphabet, bool pad) {
  std::string out;
  // Four symbols for each started group of three bytes: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // The casts to uint8_t keep bytes above 127 from being sign-extended into the neighbouring
    // bits. "Man" gives 0x4D616E, which splits into "TWFu".
    const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const size_t rest = in.size() - i;
  if (rest == 1) {
    // One byte fills two symbols with four zero bits at the end: "M" becomes "TQ", plus "==" when
    // padded.
    const uint32_t v = uint8_t(in[i]) << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

int value_of(char c, bool url) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (url ? '-' : '+')) return 62;
  if (c == (url ? '_' : '/')) return 63;
  return -1;
}

// Decodes unpadded symbols; a lone trailing symbol or leftover bits that are not zero fail.
std::optional<std::string> decode_symbols(std::string_view s, bool url) {
  // A lone last symbol carries 6 bits, too few for a byte.
  if (s.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(s.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    const int v = value_of(c, url);
    if (v < 0) return std::nullopt;
    // Bits already written out stay above the low `bits` and finally shift off the top; being
    // unsigned, that is well defined, and the mask below ignores them.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // "TR" would also read as "M" but leaves the bits 0001, so it is refused and only "TQ" is
  // accepted.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, kStd, true); }

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  const std::string_view body = text.substr(0, text.size() - pad);
  // An "=" is allowed only as the last one or two characters.
  if (body.find('=') != std::string_view::npos) return std::nullopt;
  return decode_symbols(body, false);
}

std::string base64url_encode(std::string_view bytes) { return encode(bytes, kUrl, false); }

std::optional<std::string> base64url_decode(std::string_view text) { return decode_symbols(text, true); }

std::string random_bytes(size_t count) {
  std::string out(count, '\0');
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted, so the loop goes on until the
  // buffer is full. It throws rather than return a partly filled string.
  while (got < count) {
    const ssize_t n = ::getrandom(out.data() + got, count - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no system random source");
    }
    got += static_cast<size_t>(n);
  }
  return out;
}

}  // namespace q::safe
