/*
 * Converts text between UTF-8, code points and the escaped forms used in file names, URLs and
 * JSON. utf8_decode and utf8_append are the base: utf8_valid, char_count and safe_file_name go
 * through them, so malformed bytes turn into U+FFFD there. clip_chars, hex_string, json_quote and
 * escape_url_component work on the bytes directly and do not check them. No function keeps state
 * between calls.
 */
#include "common/text.h"

#include <cmath>

#include "common/files.h"

namespace q {

// A malformed sequence costs one byte and yields one U+FFFD, then decoding resumes at the next
// byte, so a good character after a broken lead survives: E2 41 gives U+FFFD and "A".
std::u32string utf8_decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // `min` is the smallest code point that needs this length. It exposes overlong forms: C0 80
    // decodes to 0, below 0x80, and is refused.
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; min = 0x10000; }
    else { out.push_back(0xFFFD); ++i; continue; }
    if (i + len > n) { out.push_back(0xFFFD); ++i; continue; }
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) { ok = false; break; }
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Expects a valid code point and does not check it. U+20AC takes the three-byte branch and becomes
// E2 82 AC.
void utf8_append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8_encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) utf8_append(out, c);
  return out;
}

std::string utf8_valid(std::string_view s) { return utf8_encode(utf8_decode(s)); }

// Counts code points, with each malformed byte that utf8_decode replaces counting as one.
size_t char_count(std::string_view s) { return utf8_decode(s).size(); }

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Windows reserves these names whatever their case or extension, so only the part before the first
// dot is compared: "nul .txt" becomes "NUL" and matches. COM1 to COM9 match, COM10 does not.
static bool is_reserved_device_name(std::u32string_view name) {
  const auto dot = name.find(U'.');
  std::u32string stem(name.substr(0, dot));
  for (auto& c : stem)
    if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
  while (!stem.empty() && is_unicode_white_space(stem.back())) stem.pop_back();
  if (stem == U"CON" || stem == U"PRN" || stem == U"AUX" || stem == U"NUL") return true;
  if (stem.size() == 4 && (stem.compare(0, 3, U"COM") == 0 || stem.compare(0, 3, U"LPT") == 0) &&
      stem[3] >= U'1' && stem[3] <= U'9')
    return true;
  return false;
}

// The order of steps matters: the folder part goes first, and the cut to 120 code points comes
// before trimming, so that a space or dot exposed by the cut is removed as well.
std::string safe_file_name(std::string_view text) {
  std::u32string s = utf8_decode(text);
  const auto slash = s.find_last_of(U"/\\");
  if (slash != std::u32string::npos) s = s.substr(slash + 1);
  if (s.size() > 120) s.resize(120);
  for (auto& c : s) {
    const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    if (control || c == U'<' || c == U'>' || c == U':' || c == U'"' || c == U'|' || c == U'?' ||
        c == U'*')
      c = U'_';
  }
  size_t b = 0, e = s.size();
  while (b < e && is_unicode_white_space(s[b])) ++b;
  while (e > b && is_unicode_white_space(s[e - 1])) --e;
  s = s.substr(b, e - b);
  while (!s.empty() && (s.back() == U'.' || s.back() == U' ')) s.pop_back();
  // Reached by input such as "", "docs/" or "..", where nothing usable is left.
  if (s.empty()) return "file";
  // Avoids names with a leading dot: ".profile" becomes "file.profile".
  if (s.front() == U'.') return "file" + utf8_encode(s);
  if (is_reserved_device_name(s)) return "file";
  return utf8_encode(s);
}

// Steps from lead byte to lead byte, so valid UTF-8 is never cut inside a character: "aéb" clipped
// to 2 gives three bytes. A byte that cannot lead a sequence counts as one character.
std::string clip_chars(std::string_view text, size_t n) {
  size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    if (i + len > text.size()) len = text.size() - i;
    i += len;
    ++count;
  }
  return std::string(text.substr(0, i));
}

// Accepts one optional "+" and then digits only; "", "+", "-1" and " 1" give nothing.
std::optional<uint64_t> parse_offset(std::string_view s) {
  size_t i = (!s.empty() && s[0] == '+') ? 1 : 0;
  if (i >= s.size()) return std::nullopt;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(s[i] - '0');
    // Tests for overflow before multiplying. With v = 1844674407370955161, the digit 5 just
    // reaches UINT64_MAX and passes, while 6 lowers the bound by one and is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::string hex_string(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Works per byte, so a character beyond ASCII becomes several escapes: "a é" gives "a%20%C3%A9".
std::string escape_url_component(std::string_view text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char b : text) {
    const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                      b == '-' || b == '_' || b == '.' || b == '~';
    if (keep) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back('%');
      out.push_back(digits[b >> 4]);
      out.push_back(digits[b & 15]);
    }
  }
  return out;
}

// JSON has no infinity or NaN, which a scale of 0 would produce in monitors_json.
static nlohmann::json float_or_null(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

nlohmann::json monitors_json(const std::vector<MonitorRecord>& monitors, int32_t origin_x,
                             int32_t origin_y, double scale, const MonitorRecord& primary) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& m : monitors) {
    // Widening to 64 bits first keeps the differences and the sum from overflowing. For work_y 40,
    // work_h 1040, origin_y 0 and scale 2, top is 20 and bottom 540.
    const int64_t x = int64_t(m.work_x) - origin_x;
    const int64_t top = int64_t(m.work_y) - origin_y;
    const int64_t bottom = int64_t(m.work_y) + int64_t(m.work_h) - origin_y;
    nlohmann::json o = nlohmann::json::object();
    o["x"] = float_or_null(double(x) / scale);
    o["w"] = float_or_null(double(m.work_w) / scale);
    o["top"] = float_or_null(double(top) / scale);
    o["bottom"] = float_or_null(double(bottom) / scale);
    // Compares the monitor's own position, not its work area.
    o["primary"] = m.x == primary.x && m.y == primary.y;
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<std::string> run_agent_jobs_args() {
  return {"--print", "--output-format", "text", "--permission-prompts", "none", "--permission-mode",
          "dontAsk", "--strict-mcp-config", "--no-session-persistence"};
}

std::string json_quote(std::string_view s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  // The unsigned type matters: as negative chars, bytes from 0x80 up would pass the `c < 0x20`
  // test and be escaped. This way they are copied unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(digits[c >> 4]);
          out.push_back(digits[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

// Built by hand, which fixes the key order as id, size, sha, path. json_quote escapes line breaks,
// so a record stays on one line.
std::optional<std::string> had_json_line(const std::string& id, const HadRecord& rec) {
  std::string line = "{\"id\":" + json_quote(id) + ",\"size\":" + std::to_string(rec.size) +
                     ",\"sha\":" + json_quote(rec.sha) + ",\"path\":" + json_quote(rec.path) + "}";
  return line;
}

std::string had_lines_text(const HadMap& map) {
  std::string out;
  for (const auto& [id, rec] : map) {
    if (auto line = had_json_line(id, rec)) {
      out += *line;
      out.push_back('\n');
    }
  }
  return out;
}

namespace {
// The value of the four hex digits at `at`, or -1.
int hex4(std::string_view s, size_t at) {
  // The -1 for a cut-off escape lies below the surrogate range, so the caller leaves such text
  // alone.
  if (at + 4 > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}
}  // namespace

std::string replace_lone_surrogate_escapes(std::string_view s) {
  std::string out;
  size_t copied = 0;
  bool changed = false;
  // Outside strings valid JSON has no backslash, so every one starts an escape.
  for (size_t i = s.find('\\'); i != std::string_view::npos && i + 1 < s.size(); i = s.find('\\', i)) {
    if (s[i + 1] != 'u') {
      i += 2;
      continue;
    }
    const int u = hex4(s, i + 2);
    if (u < 0xD800 || u > 0xDFFF) {
      i += 2;
      continue;
    }
    // Only a high half directly followed by a low one is a pair, 12 characters long. If another
    // escape follows, just the first is replaced and the next is judged on its own.
    if (u <= 0xDBFF && i + 7 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') {
      const int low = hex4(s, i + 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 12;
        continue;
      }
    }
    // Copies the untouched stretch since the last replacement; `copied` then moves past the six
    // characters replaced.
    out.append(s.substr(copied, i - copied));
    out += "\\ufffd";
    copied = i + 6;
    i += 6;
    changed = true;
  }
  if (!changed) return std::string(s);
  out.append(s.substr(copied));
  return out;
}

}  // namespace q
