// Fuzzes the page-image decoder: any bytes give nothing (left to the image
// loaders), rows of exactly the declared size, or an error with a text;
// nothing may crash or read past the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "layout/page_png.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> encoded(data, data + size);
  // A small pixel limit keeps each run fast; the limit's own check is a
  // comparison ahead of any allocation.
  const auto decoded = quorvel::layout::decode_page_png(encoded, 1 << 20);
  if (!decoded) return 0;
  if (!*decoded) {
    if (decoded->error().empty()) __builtin_trap();
    return 0;
  }
  const quorvel::layout::PngRows& rows = **decoded;
  if (rows.width <= 0 || rows.height <= 0 || (rows.channels != 3 && rows.channels != 4) ||
      rows.stride != 1 + rows.width * rows.channels)
    __builtin_trap();
  // Every row's pixels are readable (ASan checks the bounds).
  volatile std::uint8_t sum = 0;
  const std::size_t total = static_cast<std::size_t>(rows.stride) * rows.height;
  for (std::size_t i = 0; i < total; i += 97) sum = sum + rows.bytes[i];
  sum = sum + rows.bytes[total - 1];
  return 0;
}
