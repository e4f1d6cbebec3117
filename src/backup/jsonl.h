// Reading the backup's JSON-lines files: one compact object per line, every key at most once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <nlohmann/json.hpp>

namespace q::backup {

// The object on one line, or none when the line is not exactly one JSON object (white space
// around it is allowed) or names a key twice.
std::optional<nlohmann::json> parse_object_line(std::string_view line);

// Lines split at line feeds, a carriage return before each dropped; the empty rest after a
// final line feed is not a line.
std::vector<std::string_view> split_lines(std::string_view text);

// Whole file as text; none when it cannot be read.
std::optional<std::string> read_text_file(const std::string& path);

// An unsigned whole JSON number (never a fraction or a negative one).
std::optional<uint64_t> json_u64(const nlohmann::json& v);

}  // namespace q::backup
