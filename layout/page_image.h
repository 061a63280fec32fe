// A page image turned into the layout model's input: decoded, letterboxed into
// 640 × 640 on grey and normalised channel by channel.
#pragma once

#include <cstdint>
#include <vector>

#include "host/result.h"

namespace quorvel::layout {

inline constexpr int kModelSide = 640;
inline constexpr std::uint8_t kPadGrey = 114;
// Larger images are refused from their header, before a pixel is decoded.
inline constexpr std::uint64_t kMaxPagePixels = 100'000'000;

// Where the scaled page lies on the 640 × 640 canvas.
struct Letterbox {
  std::uint32_t width = 0;   // the page image's own size
  std::uint32_t height = 0;
  float scale = 0;           // min(640 / width, 640 / height)
  int new_width = 0;         // the scaled size, at least 1 pixel each way
  int new_height = 0;
  int pad_x = 0;             // the scaled page's top-left corner on the canvas
  int pad_y = 0;
};

Letterbox letterbox_for(std::uint32_t width, std::uint32_t height);

// An 8-bit RGB image, rows top to bottom.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 3
};

// Decodes PNG, JPEG or TIFF (the format guessed from the bytes); an alpha
// channel is dropped, not blended. Errors are the decoder's texts.
Result<RgbImage> decode_rgb(const std::vector<std::uint8_t>& encoded);

// Resizes with a triangle (bilinear) filter whose support widens when shrinking.
RgbImage resize_triangle(const RgbImage& src, int width, int height);

// The model's image tensor [1, 3, 640, 640]: red, green, blue planes, each
// value (v / 255 − mean) / std with the ImageNet means and deviations.
struct ModelInput {
  Letterbox box;
  std::vector<float> tensor;
};

ModelInput letterbox_tensor(const RgbImage& page);

// decode_rgb, then letterbox_tensor.
Result<ModelInput> prepare_page(const std::vector<std::uint8_t>& encoded);

}  // namespace quorvel::layout
