// The default window icon, compiled in: 32 × 32 RGBA (4,096 bytes).
#pragma once

#include <array>
#include <cstdint>

namespace quorvel {

inline constexpr int kIconSize = 32;
using IconPixels = std::array<std::uint8_t, kIconSize * kIconSize * 4>;

const IconPixels& default_window_icon();

}  // namespace quorvel
