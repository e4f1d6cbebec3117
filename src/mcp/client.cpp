/*
 * Carries tool calls to the running app, starting the app when it can't be reached, and shapes the
 * replies as tool results. run_tool lets listed names through and sends most straight on by
 * call_app_or_start. A voice clip takes a longer path: the target is checked, the app is asked for
 * the sound, the Base64 reply is decoded and the file is written here. Failures come back as
 * results with isError set, so callers have one shape to handle.
 */
#include "mcp/client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/files.h"
#include "common/json_text.h"
#include "common/text.h"
#include "mcp/tools.h"
#include "platform/start_self.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace q::mcp {

namespace {

constexpr auto kStartDeadline = std::chrono::seconds(20);
constexpr auto kRetryPause = std::chrono::milliseconds(250);
// Names where the person opens apps on this system (the Start menu on Windows).
constexpr const char* kDidNotStart = "Quorins didn't start. Try opening it from your applications menu.";

// Closes its descriptor on leaving scope. Copying is off, since two owners would close the same
// number twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

 private:
  int fd_;
};

AppOutcome failed(std::string text) { return AppOutcome{AppOutcome::Failed, nullptr, std::move(text)}; }

}  // namespace

std::optional<nlohmann::json> parse_json_text(std::string_view text) {
  return parse_outside_json(replace_lone_surrogate_escapes(text));
}

// One line, with non-ASCII text left as it is. Invalid UTF-8 is replaced, where the default
// handler would throw.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Returns nothing once the start was made, else the text to show. A start made doesn't mean the
// app answers yet; call_app_or_start waits for that.
std::optional<std::string> start_app() {
  const auto started = platform::start_self_detached();
  switch (started.kind) {
    case platform::SelfStart::Started:
      return std::nullopt;
    case platform::SelfStart::OwnPathUnknown:
      return started.system_text;
    case platform::SelfStart::NotStarted:
      break;
  }
  return "Couldn't start Quorins.";
}

// Calls the app until it answers or 20 s have passed, with 250 ms between tries. Just NotReachable
// leads to another try; a reply or a failure goes back at once.
AppOutcome call_app_or_start(const std::string& cmd, const json& args, const AppStarter& start) {
  const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  bool started = false;
  for (;;) {
    // Tested before a call, so a call under way isn't cut short by it. The time runs from the
    // first try, not from the start of the app.
    if (std::chrono::steady_clock::now() >= deadline)
      return failed(kDidNotStart);
    AppOutcome out = call_app(cmd, args);
    if (out.kind != AppOutcome::NotReachable) return out;
    // The app is started once at most, after the first call finds nobody. Without the flag each
    // retry would launch another copy.
    if (!started) {
      started = true;
      if (auto err = start()) return failed(*err);
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

json make_tool_result(const std::string& text, bool error) {
  return {{"content", json::array({{{"text", text}, {"type", "text"}}})}, {"isError", error}};
}

// The name comes from the caller and may be any length, so it is clipped before being echoed.
json unknown_tool_result(std::string_view name) {
  return make_tool_result("Unknown tool: " + clip_chars(name, 60), true);
}

namespace {

std::string trim_white(std::string_view text) {
  std::u32string s = utf8_decode(text);
  size_t a = 0, b = s.size();
  while (a < b && is_unicode_white_space(s[a])) ++a;
  while (b > a && is_unicode_white_space(s[b - 1])) --b;
  return utf8_encode(std::u32string_view(s).substr(a, b - a));
}

bool is_mp3_extension(const fs::path& p) {
  // The extension includes its dot, hence four characters. "Song.MP3" passes, while a file named
  // just ".mp3" has no extension and doesn't.
  const std::string ext = p.extension().string();
  if (ext.size() != 4) return false;
  std::string lower;
  for (char c : ext) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower == ".mp3";
}

// An app answer as a tool result: its "error" text, else its "text", else "Done.".
json result_of(const AppOutcome& out) {
  // With no reply to read, the outcome's own text becomes the error.
  if (out.kind != AppOutcome::Reply) return make_tool_result(out.text, true);
  if (out.reply.is_object()) {
    const auto err = out.reply.find("error");
    if (err != out.reply.end() && err->is_string()) return make_tool_result(err->get<std::string>(), true);
    const auto text = out.reply.find("text");
    if (text != out.reply.end() && text->is_string()) return make_tool_result(text->get<std::string>(), false);
  }
  return make_tool_result("Done.", false);
}

// Creates or empties the file, then writes it all. Returns nothing on success, else the system's
// error text.
std::optional<std::string> write_whole_file(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno_text(errno);
  Fd guard(fd);
  // The error text is made before the guard closes the descriptor, so close can't change errno
  // first.
  if (!write_all(fd, bytes)) return errno_text(errno);
  return std::nullopt;
}

// Checks everything about the path before asking the app, and opens the file after the sound has
// been decoded. A refused call or a bad reply thus leaves an existing file as it was.
json run_voice_clip(const json& arguments, const AppStarter& start) {
  std::string path;
  if (arguments.is_object()) {
    const auto p = arguments.find("path");
    if (p != arguments.end() && p->is_string()) path = trim_white(p->get<std::string>());
  }
  const fs::path target(path);
  // Also catches a missing, non-text or blank path, which is empty by now and so not absolute.
  if (!target.is_absolute()) return make_tool_result("path must be the full path of the file.", true);
  if (!is_mp3_extension(target)) return make_tool_result("path must end in .mp3.", true);
  std::error_code ec;
  if (!fs::is_directory(target.parent_path(), ec))
    return make_tool_result("The folder for that path doesn't exist.", true);
  const bool overwrite = arguments.is_object() && arguments.contains("overwrite") &&
                         arguments["overwrite"].is_boolean() && arguments["overwrite"].get<bool>();
  // A dangling link counts as something there: writing would create its target.
  const auto there = fs::symlink_status(target, ec);
  if (fs::exists(there) && !overwrite)
    return make_tool_result("That file is already there. Pick another name, or pass overwrite: true.", true);

  const AppOutcome out = call_app_or_start("voice_clip", arguments, start);
  if (out.kind != AppOutcome::Reply) return make_tool_result(out.text, true);
  const json& reply = out.reply;
  if (reply.is_object() && reply.contains("error") && reply["error"].is_string())
    return make_tool_result(reply["error"].get<std::string>(), true);
  std::string audio_text;
  if (reply.is_object() && reply.contains("audio") && reply["audio"].is_string())
    audio_text = reply["audio"].get<std::string>();
  // A reply without "audio" leaves the text empty, which decodes to zero bytes and gets the
  // no-sound message. The other message is for text that isn't Base64.
  const auto audio = decode_base64(audio_text);
  if (!audio) return make_tool_result("Quorins sent the sound back wrong.", true);
  if (audio->empty()) return make_tool_result("Quorins Voice sent back no sound.", true);
  if (auto err = write_whole_file(path, *audio)) return make_tool_result("Couldn't save the file: " + *err, true);
  // Rounds up, so a small file never shows as 0 KB: 1500 bytes give 2523 / 1024 = 2.
  const size_t kb = (audio->size() + 1023) / 1024;
  std::string said;
  if (reply.is_object() && reply.contains("text") && reply["text"].is_string()) said = reply["text"].get<std::string>();
  return make_tool_result("Saved " + path + " (" + std::to_string(kb) + " KB). " + said, false);
}

}  // namespace

// A call that isn't an object, or has no text name, leaves the name empty and ends as an unknown
// tool. Missing arguments become an empty object; other values are passed on as they came.
json run_tool(const json& call, const AppStarter& start) {
  std::string name;
  json arguments = json::object();
  if (call.is_object()) {
    const auto n = call.find("name");
    if (n != call.end() && n->is_string()) name = n->get<std::string>();
    const auto a = call.find("arguments");
    if (a != call.end()) arguments = *a;
  }
  // Only the listed tools reach the app: the channel's own commands ("here", "meet") are for
  // the app's second processes, not for agents.
  if (!is_tool_name(name)) return unknown_tool_result(name);
  if (name == "voice_clip") return run_voice_clip(arguments, start);
  return result_of(call_app_or_start(name, arguments, start));
}

// Strict decoder: line breaks, missing padding and stray characters give nothing rather than a
// partial result. Empty text gives empty bytes.
std::optional<std::string> decode_base64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    // Padding counts just at the end of the last group. An "=" elsewhere has no value in the table
    // and is refused, as in "ab=c".
    if (last) pad = (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=');
    uint32_t group = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      int v;
      if (k >= 4 - pad) {
        v = 0;
      } else {
        v = value(c);
        if (v < 0) return std::nullopt;
      }
      // Four 6-bit values make 24 bits, first character highest. "TWE=" gives 19, 22, 4 and 0, so
      // 0x4D6100 and the two bytes "Ma". "TWF=" gives 0x4D6140, whose low byte isn't zero, and is
      // refused below.
      group = (group << 6) | static_cast<uint32_t>(v);
    }
    // Bits beyond the last byte must be zero, as the standard encoder leaves them.
    if ((pad == 1 && (group & 0xFF)) || (pad == 2 && (group & 0xFFFF))) return std::nullopt;
    // A full group yields three bytes, one "=" leaves two and "==" leaves one.
    out.push_back(static_cast<char>(group >> 16));
    if (pad < 2) out.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(group & 0xFF));
  }
  return out;
}

}  // namespace q::mcp
