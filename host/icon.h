// The application's icon, compiled in from the drawing's images in icons/:
// the default window icon as 32 × 32 RGBA (4,096 bytes), and a larger image
// for the About dialog.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quorvel {

inline constexpr int kIconSize = 32;
using IconPixels = std::array<std::uint8_t, kIconSize * kIconSize * 4>;

const IconPixels& default_window_icon();

// The PNG files as they are in icons/: "32x32.png" and "128x128@2x.png"
// (256 × 256).
std::string_view window_icon_png();
std::string_view large_icon_png();

}  // namespace quorvel
