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

// Without a GPU the web views paint their pages on the CPU instead of through the software GL:
// no cheaper, but one GL thread fewer in each web process, and the software GL has been seen to
// fault in it under load. A setting of the person's own is left alone. Call before the first
// web view starts (its processes take the environment). True when it asked for CPU painting.
bool paint_on_cpu_without_gpu();

// Without a GPU the software GL draws each context's frames in the thread that asks for them,
// not in its pool of drawing threads. With the pool, a thread that uploads a texture can read a
// frame's list of textures while a drawing thread frees it (seen as web processes dying in the
// page compositor under load); drawing inline leaves no second thread to race. It also costs less
// CPU at idle; a moving bot gets somewhat fewer frames. A setting of the person's own is left
// alone. Call before the first web view starts. True when it asked for inline drawing.
bool draw_gl_inline_without_gpu();

}  // namespace q::platform
