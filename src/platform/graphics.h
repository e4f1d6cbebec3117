// What draws the web views' WebGL here.
#pragma once

#include <filesystem>

namespace q::platform {

// Whether WebGL is drawn in software (no GPU): LIBGL_ALWAYS_SOFTWARE set to anything but "0",
// or no GPU render node (/dev/dri/renderD*) that this process may open for reading and writing.
// The pages cannot tell themselves: the web view masks the WebGL renderer's name.
bool software_gl();

// The same rule on given inputs: the variable's value (null when unset) and the folder of the
// render nodes.
bool software_gl(const char* always_software, const std::filesystem::path& dri);

}  // namespace q::platform
