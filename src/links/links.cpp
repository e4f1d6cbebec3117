/*
 * Checks quorins: links and holds the start-up link until a page asks for it. keep_start_link runs
 * the same text through both parsers and puts each result in its own slot, so at most one slot is
 * filled. The two pending commands empty a slot as they read it, and a second request gets null.
 * The parsers accept a fixed set of characters and lengths and reject the rest.
 */
#include "links/links.h"

#include <array>
#include <mutex>
#include <utility>

#include "platform/url_scheme.h"

namespace q::links {
namespace {

constexpr std::string_view kPrefix = "quorins://";

// Spelled out instead of using the C library's test, which depends on the locale and is undefined
// for negative chars.
bool is_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_code_char(char c) { return is_alnum(c) || c == '-' || c == '_'; }
bool is_token_char(char c) { return is_code_char(c) || c == '.' || c == '~'; }

template <class Pred>
bool all_of(std::string_view s, Pred p) {
  for (char c : s)
    if (!p(c)) return false;
  return true;
}

struct Slot {
  std::mutex mu;
  std::optional<std::string> value;

  void put(std::optional<std::string> v) {
    std::lock_guard lk(mu);
    value = std::move(v);
  }
  // Reads and empties under one lock, so two callers at once can't both get the link.
  std::optional<std::string> take() {
    std::lock_guard lk(mu);
    return std::exchange(value, std::nullopt);
  }
};

Slot& meet_slot() {
  static Slot* s = new Slot;  // outlives every thread that may still touch it at exit
  return *s;
}
Slot& invite_slot() {
  static Slot* s = new Slot;
  return *s;
}

shell::json as_json(const std::optional<std::string>& v) { return v ? shell::json(*v) : shell::json(nullptr); }

}  // namespace

std::optional<std::string> parse_meet_code(std::string_view link) {
  constexpr std::string_view head = "quorins://meet";
  if (link.substr(0, head.size()) != head) return std::nullopt;
  std::string_view rest = link.substr(head.size());
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (rest.substr(0, 3) != "?c=") return std::nullopt;
  rest.remove_prefix(3);
  // Without an "&" find gives npos and substr takes the whole rest.
  const std::string_view code = rest.substr(0, rest.find('&'));
  if (code.size() < 16 || code.size() > 40 || !all_of(code, is_code_char)) return std::nullopt;
  return std::string(code);
}

std::optional<std::string> parse_invite_link(std::string_view link) {
  if (link.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  const std::string_view rest = link.substr(kPrefix.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view kind = rest.substr(0, slash);
  static constexpr std::array<std::string_view, 5> kinds = {"friend", "add", "ok", "family", "in"};
  bool known = false;
  for (auto k : kinds) known = known || k == kind;
  if (!known) return std::nullopt;
  // The token runs to the end of the link. A second slash, a query or a fragment fails the
  // character test, so "friend/abcdef?x" is refused whole and not cut short.
  const std::string_view token = rest.substr(slash + 1);
  if (token.size() < 6 || token.size() > 480 || !all_of(token, is_token_char)) return std::nullopt;
  return std::string(kPrefix) + std::string(kind) + "/" + std::string(token);
}

// A link of neither kind leaves both slots empty, replacing anything they held.
void keep_start_link(std::string_view link) {
  meet_slot().put(parse_meet_code(link));
  invite_slot().put(parse_invite_link(link));
}

std::optional<std::string> take_pending_meet_code() { return meet_slot().take(); }
std::optional<std::string> take_pending_invite_link() { return invite_slot().take(); }

void register_link_commands(shell::Dispatcher& d) {
  d.add("meet_pending", shell::Mode::S, [](shell::Call&) -> shell::Reply { return as_json(take_pending_meet_code()); });
  d.add("link_pending", shell::Mode::S, [](shell::Call&) -> shell::Reply { return as_json(take_pending_invite_link()); });
}

void register_url_scheme() { platform::register_url_scheme_handler("quorins", "Quorins"); }

}  // namespace q::links
