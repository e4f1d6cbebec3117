/*
 * Reads the JSON-lines files of the index and the hash cache. Text is loaded whole, cut into lines
 * and parsed line by line; bad input gives an empty result, not an exception, so callers can skip
 * it.
 */
#include "backup/jsonl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "common/files.h"

namespace q::backup {

std::optional<nlohmann::json> parse_object_line(std::string_view line) {
  bool duplicate = false;
  std::vector<std::set<std::string>> keys;  // one set per open object
  // The parser would silently accept a repeated key, so keys are tracked during parsing. One set
  // per open object means {"a":{"a":1}} passes while {"a":1,"a":2} is refused, at any depth.
  auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) {
      keys.emplace_back();
    } else if (event == E::object_end) {
      if (!keys.empty()) keys.pop_back();
    } else if (event == E::key && !keys.empty()) {
      if (!keys.back().insert(parsed.get<std::string>()).second) duplicate = true;
    }
    // Returning false would drop the value from the result.
    return true;
  };
  nlohmann::json v = nlohmann::json::parse(line.begin(), line.end(), watch, false);
  if (v.is_discarded() || duplicate || !v.is_object()) return std::nullopt;
  return v;
}

// The views point into the given text, which must outlive them. "a\n\nb\n" gives "a", "" and "b":
// blank lines are kept, but a final line break adds none.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = last ? text.size() : end + 1;
  }
  return lines;
}

// An empty file gives an empty string, distinct from nothing for one that can't be read.
std::optional<std::string> read_text_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  const bool ok = read_all(fd, out);
  ::close(fd);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<uint64_t> json_u64(const nlohmann::json& v) {
  // Tested first, as values above the signed range fit only here. Fractions, even 5.0, and
  // negatives give nothing.
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

}  // namespace q::backup
