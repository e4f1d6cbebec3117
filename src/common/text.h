// Small text routines shared by several features, so each rule is the same everywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <nlohmann/json.hpp>

namespace q {

// Decodes UTF-8 into scalar values; a byte that does not start a valid sequence becomes U+FFFD.
std::u32string utf8_decode(std::string_view s);
std::string utf8_encode(std::u32string_view s);
void utf8_append(std::string& out, char32_t c);
// The text with every invalid sequence replaced by U+FFFD.
std::string utf8_valid(std::string_view s);
// Number of characters (scalar values).
size_t char_count(std::string_view s);
bool is_unicode_white_space(char32_t c);

// A file name made from any text: the last path part, at most 120 characters, no control or
// reserved characters, no trailing points or spaces, never empty, never a device name.
std::string safe_file_name(std::string_view text);

// The first n characters; a character is never split.
std::string clip_chars(std::string_view text, size_t n);

// Decimal unsigned 64-bit number with an optional single leading "+"; nothing else.
std::optional<uint64_t> parse_offset(std::string_view text);

// Two lower-case hex digits per byte.
std::string hex_string(std::string_view bytes);
inline std::string hex_string(const std::vector<uint8_t>& bytes) {
  return hex_string(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Percent-escapes every UTF-8 byte except A-Z a-z 0-9 - _ . ~ (upper-case hex).
std::string escape_url_component(std::string_view text);

// A monitor as the shell reports it, in physical pixels.
struct MonitorRecord {
  std::optional<std::string> name;
  uint32_t width = 0, height = 0;
  int32_t x = 0, y = 0;
  int32_t work_x = 0, work_y = 0;
  uint32_t work_w = 0, work_h = 0;
  double scale = 1.0;
};

// The monitors in the page's logical pixels relative to `origin`: x, w, top, bottom, primary.
nlohmann::json monitors_json(const std::vector<MonitorRecord>& monitors, int32_t origin_x,
                             int32_t origin_y, double scale, const MonitorRecord& primary);

// The fixed part of a job's command line for Claude Code.
std::vector<std::string> run_agent_jobs_args();

// One received file of the phone backup's index.
struct HadRecord {
  std::string sha;
  std::string path;
  uint64_t size = 0;
};
using HadMap = std::unordered_map<std::string, HadRecord>;

// {"id":…,"size":…,"sha":…,"path":…} in that order, compact.
std::optional<std::string> had_json_line(const std::string& id, const HadRecord& rec);
// Every entry's line, each ending in a line feed.
std::string had_lines_text(const HadMap& map);

// A JSON string literal for the text (quotes included), escaping as the pretty writer does.
std::string json_quote(std::string_view s);

// JSON text with every \u escape of an unpaired UTF-16 surrogate replaced by \ufffd. Script
// strings may hold one (text cut in the middle of an emoji); a strict reader refuses it.
std::string replace_lone_surrogate_escapes(std::string_view json_text);

}  // namespace q
