/*
 * Guards the JSON parser with two cheap scans, for NUL bytes and for nesting, so that text failing
 * either never reaches it.
 */
#include "common/json_text.h"

namespace q {

bool json_depth_within(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    // Brackets inside strings do not count, and a backslash shields the next character, so \" does
    // not end the string.
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::optional<nlohmann::json> parse_outside_json(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (!json_depth_within(text)) return std::nullopt;
  try {
    // The last argument turns off parse exceptions; bad syntax arrives as a discarded value.
    auto v = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;  // out of memory for this one value
  }
}

}  // namespace q
