/*
 * Handles copying a sticker: the name from the header is decoded and checked, the body is written
 * to a file in the private scratch folder, and that file is put on the clipboard. The command runs
 * these steps in order and stops at the first failure, so nothing is written before the name, the
 * kind of body and its size have passed. The clipboard step hands its work to the event-loop
 * thread and waits for the answer.
 */
#include <sys/stat.h>

#include <cerrno>
#include <future>
#include <memory>

#include "common/files.h"
#include "common/text.h"
#include "platform/temp_folder.h"
#include "play/play.h"
#include "shell/clipboard.h"

namespace fs = std::filesystem;

namespace q::play {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

}  // namespace

// Works in one pass on raw bytes, so a decoded "%" is not decoded a second time: "%2541" becomes
// "%41".
std::string decode_sticker_name(std::string_view h) {
  std::string out;
  out.reserve(h.size());
  for (size_t i = 0; i < h.size(); ++i) {
    // Both characters after the "%" must exist; a cut-off "%4" at the end is copied as it stands.
    if (h[i] == '%' && i + 2 < h.size()) {
      // Two characters read as one hex byte; "+F" counts as the single digit F.
      const char a = h[i + 1], b = h[i + 2];
      int v = -1;
      if (a == '+') {
        v = hex_digit(b);
      } else if (hex_digit(a) >= 0 && hex_digit(b) >= 0) {
        // For "%2B" this is 2 * 16 + 11 = 43, the byte for "+".
        v = hex_digit(a) * 16 + hex_digit(b);
      }
      if (v >= 0) {
        out.push_back(static_cast<char>(v));
        // Skips the two digits; the loop's own step then passes the "%".
        i += 2;
        continue;
      }
    }
    out.push_back(h[i]);
  }
  // Checked on the whole result, because one character may be spread over several escapes, as in
  // "%C3%A9".
  if (utf8_valid(out) != out) return "";
  return out;
}

// An absent header is treated like an empty one. The ending is compared on a lower-cased copy, so
// "Cat.PNG" passes and keeps its spelling in the result.
std::optional<std::string> sticker_file_name(const std::optional<std::string>& header) {
  const std::string name = safe_file_name(decode_sticker_name(header.value_or("")));
  std::string lower = name;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (!ends_with(lower, ".png") && !ends_with(lower, ".gif") && !ends_with(lower, ".webp")) return std::nullopt;
  return name;
}

std::optional<std::string> sticker_size_problem(uint64_t size) {
  // Both ends are allowed: 1 byte and exactly 4194304 bytes pass, 0 and 4194305 do not.
  if (size < 1 || size > kStickerMaxBytes) return std::string("bad size");
  return std::nullopt;
}

StickerFile write_sticker_file(std::string_view name, std::string_view body) {
  const auto base = platform::private_temp_folder();
  if (!base) return {{}, "There is no private folder for the sticker."};
  const fs::path folder = *base / kStickerFolder;
  // The scratch folder is ours alone (0700), so this one need not be checked for links again.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {{}, errno_text(errno)};
  // `name` is joined as given, which is why it must have been through sticker_file_name first.
  const fs::path file = folder / std::string(name);
  if (auto err = write_atomic(file, body, 0600)) return {{}, err->text()};
  return {file, ""};
}

shell::Status put_sticker_on_clipboard(shell::AppApi& app, const fs::path& file, const std::string* png) {
  // GTK's clipboard belongs to the event-loop thread; this runs on a worker and waits.
  auto done = std::make_shared<std::promise<shell::Status>>();
  auto got = done->get_future();
  const std::string path = file.string();
  // The task gets its own copies of the path and the image bytes, so it does not depend on the
  // caller's pointer. An empty optional stands for "no image" and becomes null again in the call.
  std::optional<std::string> bytes;
  if (png) bytes = *png;
  app.run_on_main([done, path, bytes] { done->set_value(shell::put_file_on_clipboard(path, bytes ? &*bytes : nullptr)); });
  try {
    // A set status means failure; its own text is replaced by the one general message.
    if (got.get()) return std::string(kCopyFailed);
  } catch (const std::future_error&) {
    return std::string(kCopyFailed);  // the loop ended before it ran the copy
  }
  return std::nullopt;
}

void register_play_commands(shell::Dispatcher& d) {
  d.add("sticker_copy", shell::Mode::A, [](shell::Call& c) -> shell::Reply {
    const auto name = sticker_file_name(shell::header_text(c, "name"));
    if (!name) return shell::fail("not a sticker");
    if (!c.is_bytes) return shell::fail("bad body");
    if (auto bad = sticker_size_problem(c.body.size())) return shell::fail(*bad);
    const StickerFile file = write_sticker_file(*name, c.body);
    if (!file.ok()) return shell::fail(file.error);
    std::string lower = *name;
    for (char& ch : lower)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    // Only a PNG passes its bytes on as an image; GIF and WebP go as a file alone.
    const bool png = ends_with(lower, ".png");
    if (auto err = put_sticker_on_clipboard(c.app(), file.path, png ? &c.body : nullptr)) return shell::fail(*err);
    return nullptr;
  });
}

}  // namespace q::play
