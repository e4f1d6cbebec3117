// The MCP server's handling of incoming lines, apart from the process's standard streams.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <nlohmann/json.hpp>

namespace q::mcp {

extern const char* const kInstructions;

class McpSession {
 public:
  struct Hooks {
    std::function<void(const nlohmann::json& reply)> write;       // one reply line
    std::function<nlohmann::json(const nlohmann::json& call)> run_tool;
    std::function<void(const std::string& client)> hello;         // greets the app
    // Runs work on its own thread; false when no thread could be made (the work is dropped).
    std::function<bool(std::function<void()>)> spawn;
  };

  explicit McpSession(Hooks hooks) : hooks_(std::move(hooks)) {}

  // One line of input, without its line break. A line that does not read as JSON gets the
  // JSON-RPC parse error (under the request's id when one can be found in it).
  void handle_line(std::string_view line);

  // A line past kMaxLineBytes that was skipped unread: an error naming the limit, under the
  // request's id when the line showed one.
  void too_long(const std::optional<nlohmann::json>& id);

  const std::string& client_name() const { return client_; }

 private:
  Hooks hooks_;
  std::string client_;
};

nlohmann::json make_response(const nlohmann::json& id, nlohmann::json result);

// Protocol versions this server speaks, oldest first; the last is the one offered when the
// client asks for another.
inline constexpr const char* kProtocolVersions[] = {"2024-11-05", "2025-03-26", "2025-06-18"};

// A line longer than this is skipped unread and answered with an error naming the limit. Real
// requests are far smaller: the app's channel takes at most 65,536 bytes.
inline constexpr size_t kMaxLineBytes = size_t{16} << 20;
inline constexpr const char* kTooLongMessage = "That message is too long: one line may be at most 16 MiB.";

// The top-level "id" member of a JSON object read in pieces, holding only a few bytes: how a line
// too long to keep, or one that does not parse, is still answered under its request's id.
class RequestIdScanner {
 public:
  void feed(std::string_view text);
  // The value of the last top-level "id" seen; nothing when there was none, it does not read,
  // or it is longer than kMaxIdBytes.
  std::optional<nlohmann::json> id() const;

  static constexpr size_t kMaxIdBytes = 256;

 private:
  void end_value();
  bool started_ = false;
  bool object_ = false;  // the text opened with "{"
  bool closed_ = false;  // its closing "}" came
  size_t depth_ = 0;
  bool in_string_ = false, escaped_ = false;
  bool key_next_ = false, in_key_ = false, key_is_id_ = false;
  std::string key_;
  bool capturing_ = false, capture_over_ = false;
  std::string capture_;
  std::optional<std::string> found_;
};

// Lines from a byte source ("\n" ends a line, a "\r" before it is dropped), holding at most
// about `max_line` bytes at any time however long a line is.
class LineReader {
 public:
  // Fills the buffer with up to `size` bytes: their count, 0 at the end, negative on an error
  // (errno EINTR is tried again).
  using Source = std::function<long(char* buf, size_t size)>;
  // Told of each line past the cap once it ended, with the "id" it showed (RequestIdScanner).
  using TooLong = std::function<void(const std::optional<nlohmann::json>& id)>;
  explicit LineReader(Source source, size_t max_line = kMaxLineBytes, TooLong too_long = {})
      : source_(std::move(source)), max_line_(max_line), too_long_(std::move(too_long)) {}

  // The next line; false at the end of input or on a read error. A last line without "\n"
  // still counts.
  bool next(std::string& line);

 private:
  void skipped(std::string_view part) {
    if (too_long_) scanner_.feed(part);
  }
  void skip_ended();

  Source source_;
  size_t max_line_;
  TooLong too_long_;
  RequestIdScanner scanner_;
  std::string buf_;
  size_t pos_ = 0;      // start of the next line
  size_t scanned_ = 0;  // no line break before this
  bool skipping_ = false;  // inside a line past max_line_: dropped up to its "\n"
  bool done_ = false;
};

// Reads standard input until it ends and answers on standard output; returns 0. Tool calls may
// still be running when it returns: end the process without waiting for them.
int serve_mcp_stdio();

}  // namespace q::mcp
