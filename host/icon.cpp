#include "host/icon.h"

#include <cmath>

namespace quorvel {

namespace {

// A rounded accent tile with a light page and a highlighted line on it, drawn
// once into the pixel array.
IconPixels draw() {
  IconPixels px{};
  const auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    std::uint8_t* p = &px[(y * kIconSize + x) * 4];
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
  };
  const double radius = 7.0;
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      // Distance outside the rounded square, for a soft edge.
      double cx = std::fmax(std::fabs(x + 0.5 - 16.0) - (16.0 - radius), 0.0);
      double cy = std::fmax(std::fabs(y + 0.5 - 16.0) - (16.0 - radius), 0.0);
      double d = std::sqrt(cx * cx + cy * cy) - radius;
      double cover = std::fmin(std::fmax(0.5 - d, 0.0), 1.0);
      if (cover <= 0) continue;
      std::uint8_t r = 0x2f, g = 0x5d, b = 0xa8;                  // tile
      if (x >= 9 && x < 23 && y >= 6 && y < 26) r = g = b = 0xfb;  // page
      if (x >= 11 && x < 21 && (y == 10 || y == 13 || y == 19 || y == 22)) r = g = b = 0x9a;  // text lines
      if (x >= 11 && x < 21 && y >= 15 && y < 18) r = 0xf2, g = 0xc1, b = 0x4e;  // highlight
      put(x, y, r, g, b, static_cast<std::uint8_t>(cover * 255));
    }
  }
  return px;
}

}  // namespace

const IconPixels& default_window_icon() {
  static const IconPixels pixels = draw();
  return pixels;
}

}  // namespace quorvel
