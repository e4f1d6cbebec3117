// Pop-out chats, native side: a bot window ("main", "p2", "p3") opens a conversation in a
// framed window of its own, labelled "chat-{owner}-{1 to 8 digits}", and hears "pop-closed"
// when one of them is asked to close.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "shell/app.h"
#include "shell/dispatcher.h"

namespace q::chat {

inline constexpr std::string_view kNotAChatWindow = "That isn't a chat window.";

// Whether the window `owner` may open or bring forward `label`: never from a pop-out, and only
// "chat-" + owner + "-" followed by one to eight ASCII digits.
bool pop_label_allowed(std::string_view owner, std::string_view label);

// What a page asks for; sizes and the corner in logical pixels, absent values null.
struct PopRequest {
  std::string label;
  std::string title;
  std::optional<double> x, y, w, h;
  std::optional<bool> top;
};

// Whether a window whose outer top-left corner is at (x, y) logical pixels can be reached on
// one of the monitors: the point 80 pixels right of its left edge lies on it horizontally and
// a 30-pixel band from its top lies on it vertically. Monitors are in physical pixels with
// their scale.
bool place_on_monitors(const std::vector<platform::Monitor>& monitors, double x, double y);

// The window a request makes (title cut to 60 characters, sizes clamped, placed or centred).
shell::WindowOptions pop_window_options(const PopRequest& req,
                                        const std::optional<std::vector<platform::Monitor>>& monitors);

// Opens the pop-out or brings an open one forward (un-minimise, show, focus); nothing else of
// an open one changes. The pop-out's close request sends "pop-closed" (its label) to `owner`.
shell::Status chat_window(shell::AppApi& app, const std::string& owner, const PopRequest& req);

// Closes every pop-out of `owner` ("chat-{owner}-*").
void close_pop_outs(shell::AppApi& app, const std::string& owner);

// chat_window (mode A).
void register_chat_commands(shell::Dispatcher& dispatcher);

}  // namespace q::chat
