#include "platform/graphics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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

}  // namespace
