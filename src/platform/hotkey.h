// System-wide keyboard shortcuts that report the release as well as the press, so a shortcut
// can be held like a walkie-talkie button.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace q::platform {

class GlobalShortcuts {
 public:
  // Called on the facility's own thread for every press (true) and release (false) of a
  // registered shortcut. Holding a key gives one press and one release, never repeats.
  using Handler = std::function<void(const std::string& shortcut, bool down)>;

  struct Result {
    bool ok = true;
    bool taken = false;  // another program holds the combination
    std::string error;
  };

  // Starts the facility with its one handler. Without a desktop to talk to it still starts,
  // and every registration then fails.
  explicit GlobalShortcuts(Handler handler);
  ~GlobalShortcuts();
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // A shortcut is written like "Ctrl+Shift+Space" (modifiers Ctrl, Shift, Alt, Super).
  // Registering what is registered, or releasing what is not, succeeds and changes nothing.
  Result add(const std::string& shortcut);
  Result remove(const std::string& shortcut);
  bool has(const std::string& shortcut) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace q::platform
