/*
 * Turns lines of standard input into JSON-RPC replies on standard output. LineReader cuts the
 * bytes into lines for McpSession::handle_line, which answers at once or, for a tool call, hands
 * the work to a thread that writes its own reply. Replies can therefore leave in another order
 * than the requests came, and the id is what pairs them. RequestIdScanner recovers that id when a
 * line is too long to keep or does not parse. The session acts through its hooks, which
 * serve_mcp_stdio fills in, and one lock keeps replies from different threads apart.
 */
#include "mcp/server.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>

#include "common/text.h"
#include "mcp/client.h"
#include "mcp/tools.h"

using nlohmann::json;

namespace q::mcp {

// Sent in the initialize reply. It calls tools by name, so a tool renamed in tool_list must be
// renamed here too.
const char* const kInstructions =
    "The bot is a small 3D robot from the Quorins app that lives on the person's desktop, on top "
    "of their windows. Use it to reach the person outside this chat: say shows a short line in its speech "
    "bubble, ask puts a question next to it with buttons and returns what they clicked, and act "
    "makes it wave, dance and so on. Good uses are telling them a long job finished, or asking "
    "before something only they can decide. Keep lines short, friendly and plain; the audience is "
    "adults, 18 and up. Don't chatter: one unprompted message every few minutes at most. Set "
    "urgent only when you are blocked on the person: the bot then runs to the screen they are using "
    "and stays on top until they answer. The person decides what agents may do in the app; when a "
    "tool says agents are turned off, stop using it and carry on in the chat. The bot always works "
    "on its own, offline, with a basic brain for simple commands; if the person agreed, it chats "
    "through an AI app on their computer (such as Ollama or LM Studio), and status says which. "
    "send_file puts a file from this computer on their other device (their phone, say) when they "
    "ask for it, and list_devices says which devices are on. send_picture offers a picture from a "
    "file for the bot's room or album; they see it first and it is kept only if they say so; use it "
    "now and then, when it means something, not as a habit. make_object offers a small object you "
    "designed for the bot's room; read object_brief first; it only goes up if they say yes; use it "
    "when they ask, or now and then when it would really help. voice_clip saves a line in one of "
    "the six bots' cloud voices (Quorins Voices) as an MP3 on this computer, for the person's own "
    "films and videos, only when they asked for it. You can be the bot's brain: call listen to get "
    "what the person says to the bot, answer with say (and act if it fits) within 30 seconds, then "
    "listen again; after 90 seconds without listening the bot goes back to its own brain. For more "
    "than a line, show puts a card next to the bot (a title, a few lines, a short list, a progress "
    "bar, buttons for a pick); calling it again with the same id updates it in place, for example "
    "the progress of a long job; use tone celebrate when something big is done. toy gives the "
    "person something to play with: a ball game with the bot, a present that opens with your "
    "message when clicked, a balloon, or a sticky note that stays until they close it. status also "
    "says how the bot is doing (sleepy, happy, how good friends you are); only the person changes "
    "that, by playing; agents cannot. Never pretend to be the person, and never ask for personal "
    "details.";

namespace {

constexpr const char* kNoThread = "Quorins couldn't take that call just now. Try again in a moment.";

// The version the client asked for when this server speaks it, else the newest it speaks.
const char* agreed_version(const json* asked) {
  // "2025-03-26" comes back as asked; an unlisted version, a number or no version at all gives
  // "2025-06-18".
  if (asked && asked->is_string())
    for (const char* v : kProtocolVersions)
      if (*asked == v) return v;
  return std::end(kProtocolVersions)[-1];
}

// Gives nullptr for a missing key and for a value that is not an object, but a real pointer for a
// member holding null. The pointer reaches into the object, so it must not outlive it.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Missing and wrongly typed members both read as empty text, so the caller cannot tell them apart.
std::string text_member(const json& object, const char* key) {
  const json* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

json error_reply(int code, const char* message, const json& id) {
  return {{"error", {{"code", code}, {"message", message}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

}  // namespace

// All state lives in members, so the text may be split anywhere between calls, even inside an
// escape. With {"a":{"id":1},"id":7} the first id sits at depth 2 and is passed over; the second
// is captured as 7 when the closing brace comes.
void RequestIdScanner::feed(std::string_view text) {
  const auto keep = [this](char c) {
    // An overlong value is flagged, not cut: the first 256 digits of a longer number would still
    // parse, but as a different id.
    if (capture_.size() < kMaxIdBytes) capture_ += c;
    else capture_over_ = true;
  };
  for (const char c : text) {
    if (closed_) return;
    if (!started_) {
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
      started_ = true;
      object_ = c == '{';
      depth_ = 1;
      key_next_ = true;
      continue;
    }
    if (!object_) return;
    // Inside a string, brackets, commas and colons are plain text and must not reach the structure
    // checks below.
    if (in_string_) {
      if (capturing_) keep(c);
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
        if (in_key_) key_ = "\\";  // an escaped key is never taken for "id"
      } else if (c == '"') {
        in_string_ = false;
        if (in_key_) key_is_id_ = key_ == "id";
        in_key_ = false;
      } else if (in_key_ && key_.size() < 3) {
        key_ += c;
      }
      continue;
    }
    // Comes before the capture below, so the comma or brace that ends a value is not added to it.
    // Those inside a nested value are at a greater depth and are kept.
    if (depth_ == 1 && (c == ',' || c == '}')) {
      if (capturing_) end_value();
      key_next_ = c == ',';
      closed_ = c == '}';
      continue;
    }
    // Runs before the switch: the colon that starts a capture stays out of it, while the value's
    // own opening quote or bracket goes in.
    if (capturing_) keep(c);
    switch (c) {
      case '"':
        in_string_ = true;
        // key_next_ is spent on the key, so in {"x":"id"} the second string is read as a value.
        if (depth_ == 1 && key_next_) {
          in_key_ = true;
          key_next_ = false;
          key_.clear();
        }
        break;
      case ':':
        if (depth_ == 1 && key_is_id_ && !capturing_) {
          capturing_ = true;
          capture_over_ = false;
          capture_.clear();
        }
        if (depth_ == 1) key_is_id_ = false;
        break;
      case '{':
      case '[':
        ++depth_;
        break;
      case '}':
      case ']':
        // Depth stays at 1 or more, so a stray "]" cannot hide the members that follow.
        if (depth_ > 1) --depth_;
        break;
      default:
        break;
    }
  }
}

// A later id replaces an earlier one, and one that is too long clears it, so the reply does not go
// out under a superseded id.
void RequestIdScanner::end_value() {
  capturing_ = false;
  if (capture_over_) found_.reset();
  else found_ = capture_;
}

std::optional<json> RequestIdScanner::id() const {
  // A line that ends inside the value (cut after its id) still shows the value whole.
  if (capturing_ && !capture_over_)
    if (auto v = parse_json_text(capture_)) return v;
  if (!found_) return std::nullopt;
  return parse_json_text(*found_);
}

// Called when a long line's break or the end of input is reached, after its last bytes were fed to
// the scanner.
void LineReader::skip_ended() {
  skipping_ = false;
  if (too_long_) too_long_(scanner_.id());
}

// Hands out whole lines from buf_ by moving pos_, and reads more only when no line break is left.
// scanned_ marks what was already searched, so a long line arriving in pieces is not searched
// again from its start.
bool LineReader::next(std::string& line) {
  line.clear();
  for (;;) {
    const auto nl = buf_.find('\n', scanned_);
    if (nl != std::string::npos) {
      if (skipping_) {
        // The id may be the last member, so the tail is scanned before the line is reported.
        skipped(std::string_view(buf_).substr(pos_, nl - pos_));
        skip_ended();
        pos_ = scanned_ = nl + 1;
        continue;
      }
      line.assign(buf_, pos_, nl - pos_);
      pos_ = scanned_ = nl + 1;
      break;
    }
    if (skipping_) {
      skipped(std::string_view(buf_).substr(pos_));
      buf_.clear();
      pos_ = 0;
    } else if (pos_ > 0) {
      // The buffer is shifted once per read, not once per line, which keeps a chunk full of short
      // lines cheap.
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    if (!skipping_ && buf_.size() > max_line_) {
      skipping_ = true;
      // A fresh scanner, or the state of an earlier long line would carry over into this one.
      scanner_ = RequestIdScanner();
      skipped(buf_);
      buf_.clear();
    }
    scanned_ = buf_.size();
    // Text left at the end of input is handed out as a last line; the next call then finds the
    // buffer empty and returns false.
    if (done_) {
      if (skipping_) skip_ended();  // the input ended inside it
      if (buf_.empty()) return false;
      line.swap(buf_);
      buf_.clear();
      break;
    }
    char chunk[65536];
    const long n = source_(chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // An error is treated like the end of input. The loop goes round once more to deal with what
    // is still buffered.
    if (n <= 0) {
      done_ = true;
      continue;
    }
    buf_.append(chunk, static_cast<size_t>(n));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

json make_response(const json& id, json result) {
  return {{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

void McpSession::handle_line(std::string_view line) {
  // A blank line is no message.
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  const auto parsed = parse_json_text(line);
  if (!parsed) {
    // For {"id":7,"method": the scanner still finds 7, so the client can match the error to its
    // request; with no readable id the reply carries null.
    RequestIdScanner scan;
    scan.feed(line);
    hooks_.write(error_reply(-32700, "Parse error", scan.id().value_or(nullptr)));
    return;
  }
  const json& msg = *parsed;
  const std::string method = text_member(msg, "method");

  // The name was stored by an earlier initialize, so the greeting waits for this notification and
  // is left out when no name was given.
  if (method == "notifications/initialized" && !client_.empty()) hooks_.hello(client_);
  const json* id = member(msg, "id");
  // Without an id this is a notification and gets no answer; JSON that is not an object ends here
  // too. An id of null counts as present and is answered.
  if (!id) return;

  if (method == "initialize") {
    const json* params = member(msg, "params");
    const json* info = params ? member(*params, "clientInfo") : nullptr;
    std::string name;
    if (info) {
      const json* title = member(*info, "title");
      // A title that is not text falls back to the name, and without either the client stays
      // unnamed.
      name = title && title->is_string() ? title->get<std::string>() : text_member(*info, "name");
    }
    client_ = clip_chars(name, agent::kMaxClientChars);
    const json* asked = params ? member(*params, "protocolVersion") : nullptr;
    json result = {
        {"capabilities", {{"tools", json::object()}}},
        {"instructions", kInstructions},
        {"protocolVersion", agreed_version(asked)},
        {"serverInfo", {{"name", "quorins"}, {"title", "Quorins"}, {"version", "0.9.26"}}},
    };
    hooks_.write(make_response(*id, std::move(result)));
  } else if (method == "ping") {
    hooks_.write(make_response(*id, json::object()));
  } else if (method == "tools/list") {
    hooks_.write(make_response(*id, {{"tools", tool_list()}}));
  } else if (method == "tools/call") {
    // Both params and id are copied because the call's thread may run on after the parsed message
    // is gone.
    const json* given = member(msg, "params");
    json params = given ? *given : json(nullptr);
    json reply_id = *id;
    if (!params.is_object() && !params.is_null()) {
      // Not a call at all: say so without troubling the app.
      hooks_.write(make_response(reply_id, make_tool_result("That tool call didn't read right.", true)));
      return;
    }
    // Only the listed tools are offered to agents; nothing else reaches the app.
    const json* name = params.is_object() ? member(params, "name") : nullptr;
    const std::string tool = name && name->is_string() ? name->get<std::string>() : std::string();
    if (!is_tool_name(tool)) {
      hooks_.write(make_response(reply_id, unknown_tool_result(tool)));
      return;
    }
    // A named client is passed on in the arguments, replacing any _client already there. Missing
    // arguments, or arguments that are not an object, become {"_client": name}.
    if (!client_.empty()) {
      if (params.is_null()) params = json::object();
      json& args = params["arguments"];
      if (args.is_object()) args["_client"] = client_;
      else args = {{"_client", client_}};
    }
    // The thread gets its own copy of the hooks, since the session may have ended before the call
    // returns.
    auto hooks = hooks_;
    const bool started = hooks_.spawn([hooks, params = std::move(params), reply_id] {
      hooks.write(make_response(reply_id, hooks.run_tool(params)));
    });
    // Never run the call here: one waiting call would stop every other message.
    if (!started) hooks_.write(make_response(reply_id, make_tool_result(kNoThread, true)));
  } else {
    hooks_.write(error_reply(-32601, "Unknown method", *id));
  }
}

void McpSession::too_long(const std::optional<json>& id) {
  hooks_.write(error_reply(-32600, kTooLongMessage, id.value_or(nullptr)));
}

namespace {

std::mutex& output_lock() {
  static auto* mu = new std::mutex();  // never destroyed: call threads may outlive main
  return *mu;
}

void write_reply(const json& reply) {
  // The line is complete before the lock is taken, so the lock covers writing alone. It is held
  // until the last byte, as one write may take only part: 60 of 100 bytes leaves 40 for the next
  // round.
  const std::string line = compact(reply) + "\n";
  std::lock_guard lk(output_lock());
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client has gone; keep reading until input ends
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

bool spawn_thread(std::function<void()> work) {
  // std::thread throws when the system can't give a thread; that becomes false, which lets the
  // session answer with kNoThread.
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

int serve_mcp_stdio() {
  McpSession::Hooks hooks;
  hooks.write = write_reply;
  hooks.run_tool = [](const json& call) { return run_tool(call); };
  // Runs on its own thread so a slow app can't hold up reading. It uses call_app, not
  // call_app_or_start: a greeting alone should not launch the app.
  hooks.hello = [](const std::string& client) {
    (void)spawn_thread([client] { (void)call_app("hello", {{"_client", client}}); });
  };
  hooks.spawn = spawn_thread;
  McpSession session(std::move(hooks));
  LineReader reader([](char* buf, size_t size) -> long { return ::read(STDIN_FILENO, buf, size); }, kMaxLineBytes,
                    [&session](const std::optional<json>& id) {
                      try {
                        session.too_long(id);
                      } catch (...) {
                        // No memory for the reply: the line is dropped as before.
                      }
                    });
  std::string line;
  while (reader.next(line)) {
    try {
      session.handle_line(line);
    } catch (...) {
      // Out of memory or threads for this one message: drop it and keep serving.
    }
  }
  return 0;
}

}  // namespace q::mcp
