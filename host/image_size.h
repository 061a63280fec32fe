// The pixel size an encoded image declares in its header, read without
// decoding a single pixel, so oversized images can be refused up front.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel {

struct ImageSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// PNG, JPEG, GIF, BMP and WebP headers; nothing for other formats or a header
// too short or damaged to tell.
std::optional<ImageSize> encoded_image_size(const std::vector<std::uint8_t>& bytes);

// The most pixels a clip image may have to be put on the clipboard: 16384 ×
// 16384 RGBA is already a gigabyte.
inline constexpr std::uint64_t kMaxClipboardPixels = 100'000'000;

}  // namespace quorvel
