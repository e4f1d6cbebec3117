// JSON that arrives from other programs (agents, second processes): parsed only when it is
// plainly safe to hold and to write back out.
#pragma once

#include <optional>
#include <string_view>
#include <nlohmann/json.hpp>

namespace q {

// Deeper nesting than this is refused before parsing: writing such a value back out recurses
// once per level.
inline constexpr size_t kMaxJsonDepth = 1000;

// Whether no array or object in `text` opens deeper than `limit` levels (strings skipped).
bool json_depth_within(std::string_view text, size_t limit = kMaxJsonDepth);

// The value of `text`, or nothing when it does not parse, nests deeper than kMaxJsonDepth or
// holds a NUL byte anywhere (the parser would stop there and take the rest for the end).
std::optional<nlohmann::json> parse_outside_json(std::string_view text);

}  // namespace q
