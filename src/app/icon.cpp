// The app's picture: a round bot face, drawn once at start.
#include <algorithm>
#include <cmath>

#include "app/app.h"

namespace q::app {

platform::IconImage default_window_icon() {
  constexpr uint32_t n = 64;
  platform::IconImage img{n, n, std::vector<uint8_t>(size_t(n) * n * 4, 0)};
  // Coverage of a pixel by a disc, smoothed over one pixel for soft edges.
  auto cover = [](double px, double py, double cx, double cy, double r) {
    const double d = std::hypot(px - cx, py - cy);
    return std::clamp(r - d + 0.5, 0.0, 1.0);
  };
  for (uint32_t y = 0; y < n; ++y) {
    for (uint32_t x = 0; x < n; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      double r = 0, g = 0, b = 0, a = 0;
      auto paint = [&](double cov, double cr, double cg, double cb) {
        r = r * (1 - cov) + cr * cov, g = g * (1 - cov) + cg * cov, b = b * (1 - cov) + cb * cov;
        a = a + (1 - a) * cov;
      };
      paint(cover(px, py, 32, 36, 26), 0.24, 0.95, 0.88);  // head
      paint(cover(px, py, 32, 7, 5), 0.24, 0.95, 0.88);    // antenna tip
      paint(cover(px, py, 22, 32, 6), 0.10, 0.12, 0.20);   // eyes
      paint(cover(px, py, 42, 32, 6), 0.10, 0.12, 0.20);
      uint8_t* p = &img.rgba[(size_t(y) * n + x) * 4];
      // The sums above are premultiplied; the image holds straight alpha.
      if (a > 0) r /= a, g /= a, b /= a;
      p[0] = uint8_t(std::lround(r * 255)), p[1] = uint8_t(std::lround(g * 255)), p[2] = uint8_t(std::lround(b * 255));
      p[3] = uint8_t(std::lround(a * 255));
    }
  }
  return img;
}

}  // namespace q::app
