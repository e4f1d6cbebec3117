// Mesa draws in software when asked to, or when no render node of a GPU can be opened.
#include "platform/graphics.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <system_error>

namespace q::platform {

bool software_gl(const char* always_software, const std::filesystem::path& dri) {
  if (always_software && *always_software && std::strcmp(always_software, "0") != 0) return true;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dri, ec)) {
    if (e.path().filename().string().rfind("renderD", 0) != 0) continue;
    if (::access(e.path().c_str(), R_OK | W_OK) == 0) return false;
  }
  return true;
}

bool software_gl() { return software_gl(std::getenv("LIBGL_ALWAYS_SOFTWARE"), "/dev/dri"); }

namespace {

// Sets a variable for the web processes under software GL, unless the person set it.
bool set_without_gpu(const char* name, const char* value) {
  if (std::getenv(name) || !software_gl()) return false;
  return ::setenv(name, value, 1) == 0;
}

}  // namespace

bool paint_on_cpu_without_gpu() { return set_without_gpu("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"); }

bool draw_gl_inline_without_gpu() { return set_without_gpu("LP_NUM_THREADS", "0"); }

}  // namespace q::platform
