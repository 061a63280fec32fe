// A page image turned into the layout model's input: decoded, letterboxed into
// 640 × 640 on grey and normalised channel by channel.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/result.h"

namespace quorvel::layout {

inline constexpr int kModelSide = 640;
inline constexpr std::uint8_t kPadGrey = 114;
// Larger images are refused from their header, before a pixel is decoded.
inline constexpr std::uint64_t kMaxPagePixels = 40'000'000;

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

// Pixels in memory: 8-bit RGB or RGBA (`channels` 3 or 4), rows top to bottom.
struct PixelView {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes from one row to the next
  int channels = 3;
};

// A decoded image; it owns its pixels.
class DecodedImage {
 public:
  DecodedImage(std::shared_ptr<void> owner, PixelView view) : owner_(std::move(owner)), view_(view) {}
  const PixelView& view() const { return view_; }

 private:
  std::shared_ptr<void> owner_;
  PixelView view_;
};

// Decodes PNG, JPEG, WebP, TIFF, GIF, BMP or PNM (the format read from the header).
// Errors are the decoder's texts; an image of more than 40 million pixels or
// more than 65535 pixels a side is refused from its header, and one of
// another format unread.
Result<DecodedImage> decode_image(const std::vector<std::uint8_t>& encoded);

// The refusal of an image whose header declares more than a page image may
// have; nothing when the header is within the limits or cannot be read.
std::optional<std::string> page_size_problem(const std::vector<std::uint8_t>& encoded);

// An 8-bit RGB image, rows top to bottom, tightly packed.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 3
};

// Resizes with a triangle (bilinear) filter whose support widens when
// shrinking, into RGB: an alpha channel is dropped, not blended.
void resize_triangle(const PixelView& src, int width, int height, RgbImage& out);

// The model's image tensor [1, 3, 640, 640]: red, green, blue planes, each
// value (v / 255 − mean) / std with the ImageNet means and deviations.
struct ModelInput {
  Letterbox box;
  std::vector<float> tensor;
};

// Fills `into`, reusing its memory.
void letterbox_into(const PixelView& page, ModelInput& into);

// decode_image, then letterbox_into. The first form reuses `into`.
Result<void> prepare_page(const std::vector<std::uint8_t>& encoded, ModelInput& into);
Result<ModelInput> prepare_page(const std::vector<std::uint8_t>& encoded);

}  // namespace quorvel::layout
