// Play: the native side of the bot's sticker pack. A copied sticker becomes a file in the app's
// private scratch folder, put on the clipboard as a file (and, for a PNG, as an image too), so
// it pastes into any chat app.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/dispatcher.h"

namespace q::play {

inline constexpr uint64_t kStickerMaxBytes = 4 * 1024 * 1024;
inline constexpr const char* kStickerFolder = "Quorins stickers";
inline constexpr const char* kCopyFailed = "Couldn't copy.";

// The page sends the name percent-encoded. A "%" followed by two characters that read as a
// hexadecimal byte (a leading "+" allowed) becomes that byte; anything else stays as it is.
// Decoded bytes that are not UTF-8 give the empty text.
std::string decode_sticker_name(std::string_view header);

// The file name for the header (absent: empty), decoded and cleaned as any file name; none
// when it does not end in .png, .gif or .webp (any case).
std::optional<std::string> sticker_file_name(const std::optional<std::string>& header);

// The failure text for a body of `size` bytes ("bad size"), or none for 1 byte to 4 MiB.
std::optional<std::string> sticker_size_problem(uint64_t size);

// A written file, or the system's text.
struct StickerFile {
  std::filesystem::path path;
  std::string error;
  bool ok() const { return error.empty(); }
};

// Writes the sticker as `name` (already cleaned) into "Quorins stickers" of the app's private
// scratch folder, replacing an earlier copy of the same name.
StickerFile write_sticker_file(std::string_view name, std::string_view body);

// Puts the written file on the clipboard from the event-loop thread and waits for it; a PNG
// goes along as an image. "Couldn't copy." when the clipboard could not take it.
shell::Status put_sticker_on_clipboard(shell::AppApi& app, const std::filesystem::path& file, const std::string* png);

// sticker_copy (raw body, header "name").
void register_play_commands(shell::Dispatcher& dispatcher);

}  // namespace q::play
