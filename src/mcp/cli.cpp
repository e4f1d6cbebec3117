/*
 * Turns command-line words into one tool call, runs it and prints the answer. cli_request does the
 * reading without side effects, and run_cli_tool acts on its result. Words that begin with a brace
 * are taken as JSON arguments; other words are placed in the field the named tool expects. The
 * exit code is 0 for success, 1 for a tool error and 2 for unreadable JSON.
 */
#include "mcp/cli.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "common/files.h"
#include "common/text.h"
#include "mcp/client.h"
#include "mcp/tools.h"

using nlohmann::json;

namespace q::mcp {

namespace {

// Puts single spaces between words from index `from` on; past the end it gives an empty string.
std::string join(const std::vector<std::string>& words, size_t from = 0) {
  std::string out;
  for (size_t i = from; i < words.size(); ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

// Maps plain words to a tool's arguments: "toy ball hello there" gives kind "ball" and text "hello
// there". A tool not named here gets an empty object, and run_tool decides whether it exists.
json arguments_from_words(const std::string& tool, const std::vector<std::string>& words) {
  const std::string text = join(words);
  if (tool == "say") return {{"text", text}};
  if (tool == "ask") return {{"question", text}};
  if (tool == "show") return {{"text", text}};
  if (tool == "send_file" || tool == "send_picture") return {{"path", text}};
  if (tool == "act") {
    json actions = json::array();
    for (const auto& w : words) actions.push_back(w);
    return {{"actions", actions}};
  }
  if (tool == "toy") return {{"kind", words.empty() ? "ball" : words[0]}, {"text", join(words, 1)}};
  return json::object();
}

bool starts_with_brace(const std::string& text) {
  for (char32_t c : utf8_decode(text)) {
    if (is_unicode_white_space(c)) continue;
    return c == U'{';
  }
  return false;
}

// write may take part of the line or be interrupted, so it repeats until all is out. Any other
// failure drops the rest silently.
void print_line(int fd, const std::string& text) {
  std::string line = text + "\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

CliRequest cli_request(const std::vector<std::string>& args) {
  if (args.empty() || args[0] == "tools") return {CliRequest::ListTools, nullptr};
  const std::string& tool = args[0];
  bool urgent = false;
  std::vector<std::string> words;
  for (const auto& a : args) {
    if (a == "--urgent") urgent = true;
  }
  // The flag is left out wherever it stands, so it never ends up in the text or breaks JSON spread
  // over several words.
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] != "--urgent") words.push_back(args[i]);
  const std::string text = join(words);
  json arguments;
  if (starts_with_brace(text)) {
    auto parsed = parse_json_text(text);
    if (!parsed) return {CliRequest::BadJson, nullptr};
    arguments = std::move(*parsed);
  } else {
    arguments = arguments_from_words(tool, words);
  }
  // Set last, so the flag overrides an "urgent" given in the JSON. Arguments that aren't an object
  // have no place for it.
  if (urgent && arguments.is_object()) arguments["urgent"] = true;
  return {CliRequest::Call, {{"arguments", std::move(arguments)}, {"name", tool}}};
}

int run_cli_tool(const std::vector<std::string>& args) {
  const CliRequest req = cli_request(args);
  if (req.kind == CliRequest::ListTools) {
    print_line(STDOUT_FILENO, write_json_pretty(tool_list()));
    return 0;
  }
  if (req.kind == CliRequest::BadJson) {
    print_line(STDERR_FILENO, "That JSON didn't read right.");
    return 2;
  }
  const json result = run_tool(req.call);
  std::string text;
  // Reading by key on a const value needs the key to exist; make_tool_result always writes
  // "content".
  const auto& content = result["content"];
  if (content.is_array() && !content.empty() && content[0].contains("text") && content[0]["text"].is_string())
    text = content[0]["text"].get<std::string>();
  print_line(STDOUT_FILENO, text);
  return result.value("isError", false) ? 1 : 0;
}

}  // namespace q::mcp
