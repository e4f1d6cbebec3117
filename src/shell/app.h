// What features may ask of the running app. The GTK shell implements it; tests fake it.
#pragma once

#include <functional>
#include <string>
#include <nlohmann/json.hpp>

namespace q::shell {

class AppApi {
 public:
  virtual ~AppApi() = default;
  // Events to one window (by label) or to every window. Safe from any thread.
  virtual void emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) = 0;
  virtual void emit_all(const std::string& event, const nlohmann::json& payload) = 0;
  // Runs `fn` on the event-loop thread (at once when already there, else queued).
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Ends the app with `code` after the exit hook.
  virtual void exit(int code) = 0;
  // Lets the pages load files under `folder` through the asset protocol. False on failure.
  virtual bool allow_folder(const std::string& folder) = 0;
  // Whether a window with this label exists now.
  virtual bool has_window(const std::string& label) = 0;
};

}  // namespace q::shell
