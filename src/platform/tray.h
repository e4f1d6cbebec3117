// The app's icon in the desktop's notification area, with a small menu.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace q::platform {

// Square or not; 4 bytes per pixel in the order red, green, blue, alpha, rows top to bottom.
struct IconImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

struct TrayItem {
  std::string id;
  std::string text;
};

struct TrayOptions {
  std::string id;       // stable name of the icon on the desktop bus
  std::string tooltip;  // what the desktop shows when the pointer rests on the icon
  IconImage icon;
  std::vector<TrayItem> items;
};

// Shows the icon until the process ends. Call on the event loop; `on_item` runs there too, with
// the chosen item's id. A desktop without a notification area shows nothing and reports nothing,
// so the app must also be able to quit another way. Answers the failure text, or nothing.
std::optional<std::string> show_tray(const TrayOptions& opts, std::function<void(const std::string&)> on_item);

}  // namespace q::platform
