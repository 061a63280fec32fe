// Decoding of outside images (page images, clip images) with the image
// loaders, their size checked from the header before a pixel is decoded.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/image_size.h"

namespace quorvel {

struct DecodeFailure {
  enum class Kind {
    Unrecognised,  // not one of the formats whose header can be read
    TooLarge,      // over kMaxImageSide a side or over the pixel limit
    Decoder,       // the loader's own error
  } kind;
  ImageSize size;       // for TooLarge: the declared size
  std::string message;  // for Decoder: the loader's text
};

struct DecodeOutcome {
  std::shared_ptr<GdkPixbuf> pixbuf;  // empty on failure
  DecodeFailure failure{DecodeFailure::Kind::Decoder, {}, {}};
};

// Reads the header; an unrecognised format or a size over the limits is
// refused before any decode. Otherwise only the loader of the header's format
// gets the bytes, in pieces, and a size it reports over the limits stops it
// (see decode_with_loader).
DecodeOutcome decode_pixbuf(const std::vector<std::uint8_t>& encoded, std::uint64_t max_pixels);

// The loader of `format` alone, without the header check: the size the loader
// reports before it allocates any pixel ("size-prepared") is checked against
// the limits, and a size over them stops the loader there.
DecodeOutcome decode_with_loader(const std::vector<std::uint8_t>& encoded, ImageFormat format,
                                 std::uint64_t max_pixels);

}  // namespace quorvel
