#include "platform/graphics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A stand-in for /dev/dri with the given nodes, each with the given mode.
struct Dri {
  fs::path dir;
  Dri() {
    char name[] = "/tmp/q-dri-XXXXXX";
    dir = ::mkdtemp(name);
  }
  ~Dri() { fs::remove_all(dir); }
  void node(const char* name, mode_t mode) {
    std::ofstream(dir / name).put('\0');
    ::chmod((dir / name).c_str(), mode);
  }
};

TEST(Graphics, SoftwareGl) {
  Dri none;
  EXPECT_TRUE(q::platform::software_gl(nullptr, none.dir)) << "no render node";
  EXPECT_TRUE(q::platform::software_gl(nullptr, none.dir / "missing")) << "no folder";

  Dri card;
  card.node("card0", 0666);
  EXPECT_TRUE(q::platform::software_gl(nullptr, card.dir)) << "a display node is no render node";

  Dri gpu;
  gpu.node("renderD128", 0666);
  gpu.node("card0", 0600);
  EXPECT_FALSE(q::platform::software_gl(nullptr, gpu.dir));
  EXPECT_FALSE(q::platform::software_gl("", gpu.dir)) << "set but empty";
  EXPECT_FALSE(q::platform::software_gl("0", gpu.dir));
  EXPECT_TRUE(q::platform::software_gl("1", gpu.dir));
  EXPECT_TRUE(q::platform::software_gl("true", gpu.dir));

  // A node that cannot be opened (here: a link to nothing, which even root cannot open).
  Dri closed;
  fs::create_symlink(closed.dir / "gone", closed.dir / "renderD128");
  EXPECT_TRUE(q::platform::software_gl(nullptr, closed.dir)) << "a node this process cannot open";
}

// Software GL (asked for here) turns CPU painting and inline GL drawing on for the web
// processes; a setting of the person's own stays.
TEST(Graphics, CpuPaintingAndInlineDrawingWithoutGpu) {
  const char* const kVars[] = {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "LP_NUM_THREADS", "LIBGL_ALWAYS_SOFTWARE"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* v : kVars) {
    const char* now = std::getenv(v);
    saved.emplace_back(v, now ? std::optional<std::string>(now) : std::nullopt);
  }
  struct Case {
    const char* var;
    bool (*ask)();
    const char* value;  // what it sets
  };
  const Case cases[] = {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", q::platform::paint_on_cpu_without_gpu, "1"},
                        {"LP_NUM_THREADS", q::platform::draw_gl_inline_without_gpu, "0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.var);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ::unsetenv(c.var);
    EXPECT_TRUE(c.ask());
    EXPECT_STREQ(std::getenv(c.var), c.value);

    ::setenv(c.var, "4", 1);
    EXPECT_FALSE(c.ask());
    EXPECT_STREQ(std::getenv(c.var), "4");
  }
  for (const auto& [name, value] : saved) value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
}

}  // namespace
