// What the shell needs of the operating system, behind one interface (Linux in linux/).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace q::platform {

// Physical pixels of the virtual screen.
struct Rect {
  int32_t x = 0, y = 0;
  uint32_t w = 0, h = 0;
};

struct Monitor {
  std::string name;
  Rect bounds;
  Rect work;  // without panels and docks
  double scale = 1.0;
  bool primary = false;
};

// Every monitor (virtual ones too), or the failure text.
struct MonitorList {
  std::vector<Monitor> monitors;
  std::string error;  // empty on success
};
MonitorList monitors();

// The pointer in physical pixels, or nothing (with the reason in `error`).
std::optional<std::pair<double, double>> cursor_position(std::string* error = nullptr);

// Opens an http(s) or mailto address in the person's browser; the failure text, or nothing.
std::optional<std::string> open_in_browser(const std::string& url);

// The app's folders for the identifier; nothing when the system gives no home.
std::optional<std::filesystem::path> app_local_data_dir();
std::optional<std::filesystem::path> app_roaming_dir();
std::optional<std::filesystem::path> app_cache_dir();
std::optional<std::filesystem::path> pictures_dir();
std::optional<std::filesystem::path> documents_dir();
std::optional<std::filesystem::path> downloads_dir();

// `count` bytes of the system random source as lower-case hex.
std::string random_hex(size_t count);

// Ends the process now with `code`: output is flushed, static destructors do not run (other
// threads may still be using what they would tear down).
[[noreturn]] void end_process(int code);

}  // namespace q::platform
