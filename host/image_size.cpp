/*
 * Reads width and height from the leading bytes of PNG, JPEG, GIF, BMP, WebP, TIFF and PNM data
 * without decoding any pixel. read_image_header picks the format by its opening bytes and hands
 * the buffer to that format's parser. Each parser checks bounds before reading and gives no size
 * for truncated or malformed input. image_size_allowed then compares a size with the side limit
 * and a pixel budget.
 */
#include "host/image_size.h"

#include <algorithm>
#include <cstring>

namespace quorvel {
namespace {

// None of these readers checks bounds, so every caller must.
std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t be32(const std::uint8_t* p) { return (be16(p) << 16) | be16(p + 2); }
std::uint32_t le16(const std::uint8_t* p) { return (std::uint32_t{p[1]} << 8) | p[0]; }
std::uint32_t le32(const std::uint8_t* p) { return (le16(p + 2) << 16) | le16(p); }

bool starts_with(const std::vector<std::uint8_t>& b, const char* magic, std::size_t n, std::size_t at = 0) {
  return b.size() >= at + n && std::memcmp(b.data() + at, magic, n) == 0;
}

std::optional<ImageSize> jpeg_size(const std::vector<std::uint8_t>& b) {
  // Byte 2 is just past the start bytes the caller checked, and each step needs four bytes for a
  // marker and its length.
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
    // The length counts its own two bytes: a segment of length 16 at i puts the next marker at i +
    // 18.
    if (length < 2) return std::nullopt;
    // Start of frame: every SOFn but the DHT (C4), JPG (C8) and DAC (CC) markers.
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (i + 9 > b.size()) return std::nullopt;
      // The frame header holds the height at +5 and the width at +7, so the fields are swapped
      // into width, height order.
      return ImageSize{be16(&b[i + 7]), be16(&b[i + 5])};
    }
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // scan data before any frame header
    i += 2 + length;
  }
  return std::nullopt;
}


// TIFF: the first image directory's width and length tags, as the decoder
// reads the first image. A tag given twice counts as the decoder counts it:
// the first entry wins, the later ones are ignored.
std::optional<ImageSize> tiff_size(const std::vector<std::uint8_t>& b) {
  if (b.size() < 8) return std::nullopt;
  const bool little = b[0] == 'I';
  auto u16 = [&](std::uint64_t at) -> std::uint64_t { return little ? le16(&b[at]) : be16(&b[at]); };
  auto u32 = [&](std::uint64_t at) -> std::uint64_t { return little ? le32(&b[at]) : be32(&b[at]); };
  auto u64 = [&](std::uint64_t at) -> std::uint64_t {
    return little ? (u32(at + 4) << 32) | u32(at) : (u32(at) << 32) | u32(at + 4);
  };
  // A value of 43 selects 8-byte offsets and counts with 20-byte entries, while 42 selects a
  // 4-byte offset, a 2-byte count and 12-byte entries.
  const bool big = u16(2) == 43;
  if (!big && u16(2) != 42) return std::nullopt;
  if (big && (b.size() < 16 || u16(4) != 8)) return std::nullopt;
  const std::uint64_t dir = big ? u64(8) : u32(4);
  const std::uint64_t count_len = big ? 8 : 2;
  const std::uint64_t entry_len = big ? 20 : 12;
  // The bounds checks are written as subtractions so that an offset near 2^64 read from the file
  // cannot overflow.
  if (dir > b.size() || b.size() - dir < count_len) return std::nullopt;
  const std::uint64_t count = big ? u64(dir) : u16(dir);
  std::optional<std::uint64_t> width, height;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = dir + count_len + i * entry_len;
    // A count larger than the file stops at the first entry that runs past the end.
    if (at > b.size() || b.size() - at < entry_len) return std::nullopt;
    const std::uint64_t tag = u16(at);
    if (tag != 256 && tag != 257) continue;
    // A repeated tag is skipped, so width tags {8000, 1} read as 8000.
    if ((tag == 256 ? width : height).has_value()) continue;
    const std::uint64_t type = u16(at + 2);
    const std::uint64_t value_at = at + (big ? 12 : 8);
    std::uint64_t v = 0;
    if (type == 3) v = u16(value_at);           // SHORT
    else if (type == 4) v = u32(value_at);      // LONG
    else if (type == 16 && big) v = u64(value_at);  // LONG8
    else return std::nullopt;
    (tag == 256 ? width : height) = v;
  }
  if (!width || !height) return std::nullopt;
  return ImageSize{*width, *height};
}

// PNM: "P1" to "P6", then width and height as decimal numbers between white
// space and "#" comments. A number too long to matter reads as the largest.
std::optional<ImageSize> pnm_size(const std::vector<std::uint8_t>& b) {
  std::size_t i = 2;
  auto number = [&]() -> std::optional<std::uint64_t> {
    for (;;) {
      while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\r' || b[i] == '\n' || b[i] == '\v' ||
                              b[i] == '\f'))
        ++i;
      if (i < b.size() && b[i] == '#') {
        while (i < b.size() && b[i] != '\n' && b[i] != '\r') ++i;
        continue;
      }
      break;
    }
    if (i >= b.size() || b[i] < '0' || b[i] > '9') return std::nullopt;
    std::uint64_t v = 0;
    // Capping at 2^40 keeps v × 10 + 9 inside 64 bits however many digits follow.
    for (; i < b.size() && b[i] >= '0' && b[i] <= '9'; ++i) v = std::min<std::uint64_t>(v * 10 + (b[i] - '0'), 1ull << 40);
    return v;
  };
  auto w = number();
  if (!w) return std::nullopt;
  auto h = number();
  if (!h) return std::nullopt;
  return ImageSize{*w, *h};
}

std::optional<ImageSize> bmp_size(const std::vector<std::uint8_t>& b) {
  if (b.size() < 26) return std::nullopt;
  const std::uint32_t header = le32(&b[14]);
  if (header == 12) return ImageSize{le16(&b[18]), le16(&b[20])};
  const auto w = static_cast<std::int64_t>(static_cast<std::int32_t>(le32(&b[18])));
  const auto h = static_cast<std::int64_t>(static_cast<std::int32_t>(le32(&b[22])));
  // A negative side counts by its magnitude (-100 gives 100); widening to 64 bits first lets -2^31
  // become 2^31.
  return ImageSize{static_cast<std::uint64_t>(w < 0 ? -w : w), static_cast<std::uint64_t>(h < 0 ? -h : h)};
}

std::optional<ImageSize> webp_size(const std::vector<std::uint8_t>& b) {
  if (b.size() < 30) return std::nullopt;
  if (starts_with(b, "VP8X", 4, 12)) {
    // Sides minus one are 24-bit little-endian fields, so the bytes FF FF FF give 16,777,216.
    const std::uint32_t w = 1 + (b[24] | (b[25] << 8) | (b[26] << 16));
    const std::uint32_t h = 1 + (b[27] | (b[28] << 8) | (b[29] << 16));
    return ImageSize{w, h};
  }
  if (starts_with(b, "VP8L", 4, 12) && b[20] == 0x2F) {
    const std::uint32_t bits = le32(&b[21]);
    // Bits 0–13 hold the width minus one and bits 14–27 the height minus one, so the largest side
    // is 16,384.
    return ImageSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  if (starts_with(b, "VP8 ", 4, 12)) return ImageSize{le16(&b[26]) & 0x3FFF, le16(&b[28]) & 0x3FFF};
  return std::nullopt;
}

// When the parser finds no size, the whole header is refused as unrecognised.
std::optional<ImageHeader> with_format(ImageFormat f, std::optional<ImageSize> size) {
  if (!size) return std::nullopt;
  return ImageHeader{f, *size};
}

}  // namespace

std::optional<ImageHeader> read_image_header(const std::vector<std::uint8_t>& b) {
  // The first signature that matches decides the format; a matching format with a malformed size
  // gives no header rather than trying another format.
  if (starts_with(b, "\x89PNG\r\n\x1a\n", 8)) {
    if (b.size() < 24 || !starts_with(b, "IHDR", 4, 12)) return std::nullopt;
    return ImageHeader{ImageFormat::Png, {be32(&b[16]), be32(&b[20])}};
  }
  if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8) return with_format(ImageFormat::Jpeg, jpeg_size(b));
  if (starts_with(b, "GIF87a", 6) || starts_with(b, "GIF89a", 6)) {
    if (b.size() < 10) return std::nullopt;
    return ImageHeader{ImageFormat::Gif, {le16(&b[6]), le16(&b[8])}};
  }
  if (starts_with(b, "BM", 2)) return with_format(ImageFormat::Bmp, bmp_size(b));
  if (starts_with(b, "RIFF", 4) && starts_with(b, "WEBP", 4, 8)) return with_format(ImageFormat::WebP, webp_size(b));
  if (starts_with(b, "II", 2) || starts_with(b, "MM", 2)) return with_format(ImageFormat::Tiff, tiff_size(b));
  if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6') return with_format(ImageFormat::Pnm, pnm_size(b));
  return std::nullopt;
}

std::optional<ImageSize> encoded_image_size(const std::vector<std::uint8_t>& b) {
  auto header = read_image_header(b);
  if (!header) return std::nullopt;
  return header->size;
}

const char* image_loader_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return "png";
    case ImageFormat::Jpeg: return "jpeg";
    case ImageFormat::Gif: return "gif";
    case ImageFormat::Bmp: return "bmp";
    case ImageFormat::WebP: return "webp";
    case ImageFormat::Tiff: return "tiff";
    case ImageFormat::Pnm: return "pnm";
  }
  return "";
}

bool image_size_allowed(const ImageSize& size, std::uint64_t max_pixels) {
  // Both sides must be within the limit first, then the product is checked: 8000 × 5001 =
  // 40,008,000 fails a budget of 40,000,000.
  return size.width <= kMaxImageSide && size.height <= kMaxImageSide && size.width * size.height <= max_pixels;
}

std::string image_size_text(const ImageSize& size) {
  return std::to_string(size.width) + " × " + std::to_string(size.height);
}

}  // namespace quorvel
