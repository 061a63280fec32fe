// The pixel size an encoded image declares in its header, read without
// decoding a single pixel, so oversized images can be refused up front.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct ImageSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

enum class ImageFormat { Png, Jpeg, Gif, Bmp, WebP, Tiff, Pnm };

struct ImageHeader {
  ImageFormat format;
  ImageSize size;
};

// PNG, JPEG, GIF, BMP, WebP, TIFF (classic and big) and PNM (P1 to P6)
// headers; nothing for other formats or a header too short or damaged to tell.
std::optional<ImageHeader> read_image_header(const std::vector<std::uint8_t>& bytes);
std::optional<ImageSize> encoded_image_size(const std::vector<std::uint8_t>& bytes);

// The name of the image loader that decodes the format.
const char* image_loader_name(ImageFormat format);

// No side may be longer than this, whatever the pixel count: the decoders'
// and the resize's row buffers grow with a side.
inline constexpr std::uint64_t kMaxImageSide = 65'535;

// The most pixels a clipboard image (copied or pasted) may have: an 8K
// screenshot is 33 million; 40 million RGBA pixels are 160 MB decoded.
inline constexpr std::uint64_t kMaxClipboardPixels = 40'000'000;

// True when the size is within kMaxImageSide a side and `max_pixels` in all.
bool image_size_allowed(const ImageSize& size, std::uint64_t max_pixels);

// "12000 × 40000"
std::string image_size_text(const ImageSize& size);

}  // namespace quorvel
