// Links on Linux: a hidden launcher entry with x-scheme-handler/<scheme> in the person's
// applications folder, made the default with xdg-mime.
#include "platform/url_scheme.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "common/files.h"
#include "platform/linux/desktop_entry.h"

extern char** environ;

namespace q::platform {
namespace fs = std::filesystem;

namespace {

// Runs argv[0], looked up on PATH, with its three standard streams on /dev/null, and blocks until
// it exits. The exit status and a failed start are both dropped, so a caller learns nothing of the
// outcome.
void run_quietly(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // posix_spawnp needs a null pointer after the last argument. The others borrow the strings of
  // `argv`, which outlive the call.
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  if (posix_spawn_file_actions_init(&fa) != 0) return;
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) == 0) {
    int status = 0;
    // A signal may interrupt the wait, so EINTR tries again; otherwise the child could stay behind
    // uncollected.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawn_file_actions_destroy(&fa);
}

}  // namespace

std::optional<std::string> url_handler_entry(std::string_view exe_path, std::string_view scheme,
                                             std::string_view app_name) {
  // Only the path is tested here; `scheme` and `app_name` go into the text unchanged.
  if (exe_path.empty() || !desktop_entry::line_safe(exe_path)) return std::nullopt;
  std::string text = "[Desktop Entry]\nType=Application\nName=";
  text += app_name;
  text += "\nExec=";
  text += desktop_entry::exec_argument(exe_path);
  // The launcher puts the opened link in place of %u.
  text += " %u\nNoDisplay=true\nTerminal=false\nMimeType=x-scheme-handler/";
  text += scheme;
  text += ";\n";
  return text;
}

void register_url_scheme_handler(std::string_view scheme, std::string_view app_name) {
  const auto exe = desktop_entry::own_exe_path();
  const auto home = desktop_entry::data_home();
  if (!exe || !home) return;
  const auto text = url_handler_entry(*exe, scheme, app_name);
  if (!text) return;
  const fs::path folder = *home / "applications";
  std::error_code ec;
  fs::create_directories(folder, ec);
  // xdg-mime is given this same name below, so file and argument must match: scheme "demo" gives
  // "demo-url-handler.desktop".
  const std::string file_id = std::string(scheme) + "-url-handler.desktop";
  // A true result is an error. Stopping here avoids naming a default whose entry was not written.
  if (write_atomic(folder / file_id, *text, 0644)) return;
  run_quietly({"xdg-mime", "default", file_id, "x-scheme-handler/" + std::string(scheme)});
}

}  // namespace q::platform
