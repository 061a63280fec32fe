// The page images the page's canvas encodes (8-bit RGB or RGBA PNG, not
// interlaced) decoded without an image loader: the image data inflated in one
// call into a buffer of exactly the size its header declares, and its rows
// unfiltered in place. This takes about a third of the time of the loader.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "host/result.h"

namespace quorvel::layout {

// Unfiltered rows: each row's filter byte followed by its pixels.
struct PngRows {
  std::shared_ptr<std::uint8_t[]> bytes;
  int width = 0;
  int height = 0;
  int channels = 3;  // 3 (RGB) or 4 (RGBA)
  int stride = 0;    // 1 + width × channels
  const std::uint8_t* pixels() const { return bytes.get() + 1; }
};

// Nothing when the image is not such a PNG (another format, another pixel
// form, interlaced, or a critical chunk this does not know): the loaders take
// it. An error when it is one but damaged: a chunk that runs past the end or
// fails its check, image data that does not inflate to exactly the declared
// size, or an unknown row filter. A declared size over `max_pixels` is left
// to the loaders, which refuse it before any pixel.
std::optional<Result<PngRows>> decode_page_png(const std::vector<std::uint8_t>& encoded, std::uint64_t max_pixels);

}  // namespace quorvel::layout
