#include "host/image_size.h"

#include <cstring>

namespace quorvel {
namespace {

std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t be32(const std::uint8_t* p) { return (be16(p) << 16) | be16(p + 2); }
std::uint32_t le16(const std::uint8_t* p) { return (std::uint32_t{p[1]} << 8) | p[0]; }
std::uint32_t le32(const std::uint8_t* p) { return (le16(p + 2) << 16) | le16(p); }

bool starts_with(const std::vector<std::uint8_t>& b, const char* magic, std::size_t n, std::size_t at = 0) {
  return b.size() >= at + n && std::memcmp(b.data() + at, magic, n) == 0;
}

std::optional<ImageSize> jpeg_size(const std::vector<std::uint8_t>& b) {
  std::size_t i = 2;
  while (i + 4 <= b.size()) {
    if (b[i] != 0xFF) return std::nullopt;
    const std::uint8_t marker = b[i + 1];
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      i += 2;
      continue;
    }
    const std::uint32_t length = be16(&b[i + 2]);
    if (length < 2) return std::nullopt;
    // Start of frame: every SOFn but the DHT (C4), JPG (C8) and DAC (CC) markers.
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (i + 9 > b.size()) return std::nullopt;
      return ImageSize{be16(&b[i + 7]), be16(&b[i + 5])};
    }
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // scan data before any frame header
    i += 2 + length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ImageSize> encoded_image_size(const std::vector<std::uint8_t>& b) {
  if (starts_with(b, "\x89PNG\r\n\x1a\n", 8)) {
    if (b.size() < 24 || !starts_with(b, "IHDR", 4, 12)) return std::nullopt;
    return ImageSize{be32(&b[16]), be32(&b[20])};
  }
  if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8) return jpeg_size(b);
  if (starts_with(b, "GIF87a", 6) || starts_with(b, "GIF89a", 6)) {
    if (b.size() < 10) return std::nullopt;
    return ImageSize{le16(&b[6]), le16(&b[8])};
  }
  if (starts_with(b, "BM", 2)) {
    if (b.size() < 26) return std::nullopt;
    const std::uint32_t header = le32(&b[14]);
    if (header == 12) return ImageSize{le16(&b[18]), le16(&b[20])};
    const auto w = static_cast<std::int32_t>(le32(&b[18]));
    const auto h = static_cast<std::int32_t>(le32(&b[22]));
    return ImageSize{static_cast<std::uint64_t>(w < 0 ? -static_cast<std::int64_t>(w) : w),
                     static_cast<std::uint64_t>(h < 0 ? -static_cast<std::int64_t>(h) : h)};
  }
  if (starts_with(b, "RIFF", 4) && starts_with(b, "WEBP", 4, 8) && b.size() >= 30) {
    if (starts_with(b, "VP8X", 4, 12)) {
      const std::uint32_t w = 1 + (b[24] | (b[25] << 8) | (b[26] << 16));
      const std::uint32_t h = 1 + (b[27] | (b[28] << 8) | (b[29] << 16));
      return ImageSize{w, h};
    }
    if (starts_with(b, "VP8L", 4, 12) && b[20] == 0x2F) {
      const std::uint32_t bits = le32(&b[21]);
      return ImageSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    if (starts_with(b, "VP8 ", 4, 12)) return ImageSize{le16(&b[26]) & 0x3FFF, le16(&b[28]) & 0x3FFF};
  }
  return std::nullopt;
}

}  // namespace quorvel
