#include "host/icon.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(WindowIcon, IsA32By32RgbaTileWithTransparentCorners) {
  const IconPixels& px = default_window_icon();
  EXPECT_EQ(px.size(), 4096u);
  auto alpha = [&](int x, int y) { return px[(y * kIconSize + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 16), 255);
  EXPECT_EQ(alpha(16, 0), 255);
}

}  // namespace
}  // namespace quorvel
