/*
 * Decodes the narrow PNG form pages use, 8-bit RGB or RGBA without interlacing, straight from the
 * bytes. The IHDR at the front is checked first, then each chunk's bounds and CRC; the IDAT bodies
 * are joined into one zlib stream, inflated once with libdeflate into a buffer sized from the
 * header, and unfiltered in place. Anything outside that form returns nothing so the image loaders
 * take it, while damage inside it returns an error. Each thread keeps one decompressor across
 * calls.
 */
#include "layout/page_png.h"

#include <libdeflate.h>

#include <cstring>
#include <string>

namespace quorvel::layout {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Big-endian: the bytes 00 00 00 0D give 13.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

bool is_type(const std::uint8_t* p, const char* t) { return std::memcmp(p, t, 4) == 0; }

// A critical chunk has an upper-case first letter; only these are known.
bool known_critical(const std::uint8_t* type) {
  return is_type(type, "IHDR") || is_type(type, "PLTE") || is_type(type, "IDAT") || is_type(type, "IEND");
}

// Picks the neighbour nearest a + b − c, ties going to a, then b; for a = 10, b = 20, c = 15, p is
// 15 and c wins at distance 0.
std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Undoes one row's filter in place; `prev` is the row above, already
// unfiltered (zeros above the first row). False for an unknown filter.
template <int Bpp>
bool unfilter_row(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prev, std::size_t n) {
  switch (filter) {
    case 0: return true;
    case 1:
      for (std::size_t i = Bpp; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - Bpp]);
      return true;
    case 2:
      for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
      return true;
    case 3:
      // The byte left of the first pixel counts as zero; the sum is an int, so 255 + 255 does not
      // wrap before the halving.
      for (std::size_t i = 0; i < Bpp; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (prev[i] >> 1));
      for (std::size_t i = Bpp; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - Bpp] + prev[i]) >> 1));
      return true;
    case 4:
      // With left and upper left both zero, the predictor reduces to the byte above.
      for (std::size_t i = 0; i < Bpp; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
      for (std::size_t i = Bpp; i < n; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + paeth(row[i - Bpp], prev[i], prev[i - Bpp]));
      return true;
    default: return false;
  }
}

template <int Bpp>
bool unfilter(std::uint8_t* data, int height, std::size_t stride) {
  const std::size_t n = stride - 1;
  // The row above the first is taken as all zeros.
  std::vector<std::uint8_t> zeros(n, 0);
  const std::uint8_t* prev = zeros.data();
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = data + static_cast<std::size_t>(y) * stride;
    if (!unfilter_row<Bpp>(row[0], row + 1, prev, n)) return false;
    // prev now points at this row's finished pixels, so rows must be done top to bottom.
    prev = row + 1;
  }
  return true;
}

struct Decompressor {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  ~Decompressor() { libdeflate_free_decompressor(d); }
};

Result<PngRows> damaged(const std::string& what) { return err("the PNG image is damaged: " + what); }

}  // namespace

std::optional<Result<PngRows>> decode_page_png(const std::vector<std::uint8_t>& encoded, std::uint64_t max_pixels) {
  const std::uint8_t* p = encoded.data();
  const std::size_t size = encoded.size();
  // 33 bytes is the signature plus a whole IHDR chunk: 4 for the length, 4 for the type, 13 for
  // the body and 4 for the check.
  if (size < 8 + 25 || std::memcmp(p, kSignature, 8) != 0) return std::nullopt;
  if (be32(p + 8) != 13 || !is_type(p + 12, "IHDR")) return std::nullopt;
  const std::uint8_t* ihdr = p + 16;
  const std::uint32_t width = be32(ihdr), height = be32(ihdr + 4);
  const std::uint8_t depth = ihdr[8], colour = ihdr[9];
  // Bytes 10 to 12 are compression, filter method and interlace; only all zero is read here.
  if (depth != 8 || (colour != 2 && colour != 6) || ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] != 0) return std::nullopt;
  if (width == 0 || height == 0 || width > 65535 || height > 65535) return std::nullopt;
  // Over the limit, the image is left to the loaders, which refuse it with their own text.
  if (std::uint64_t{width} * height > max_pixels) return std::nullopt;

  // The chunks, each checked; the image data gathered in order.
  std::vector<std::uint8_t> data;
  bool ended = false;
  bool data_ended = false;  // the image data chunks must follow one another
  for (std::size_t at = 8; !ended;) {
    if (size - at < 12) return damaged("a chunk runs past the end");
    const std::uint32_t length = be32(p + at);
    // Comparing against what remains, rather than adding at + 12 + length, keeps a huge declared
    // length from wrapping around.
    if (length > size - at - 12) return damaged("a chunk runs past the end");
    const std::uint8_t* type = p + at + 4;
    const std::uint8_t* body = type + 4;
    // The check covers the type and the body, length + 4 bytes, and sits right after the body.
    if (libdeflate_crc32(0, type, length + 4) != be32(body + length)) return damaged("a chunk fails its check");
    if (is_type(type, "IDAT")) {
      if (data_ended) return damaged("its image data is not in one run of chunks");
      data.insert(data.end(), body, body + length);
    } else {
      // A non-IDAT chunk closes the run only once some data has been seen, so chunks between IHDR
      // and the first IDAT are allowed.
      data_ended = !data.empty();
      if (is_type(type, "IEND")) {
        ended = true;
      } else if ((type[0] & 0x20) == 0 && !known_critical(type)) {
        return std::nullopt;
      }
    }
    at += 12 + length;
  }

  const int channels = colour == 6 ? 4 : 3;
  // For 37 × 23 RGB, stride is 1 + 111 = 112 and total is 112 × 23 = 2576 bytes.
  const std::size_t stride = 1 + std::size_t{width} * channels;
  const std::size_t total = stride * height;
  // Never zeroed: inflating to exactly `total` bytes writes every one.
  std::shared_ptr<std::uint8_t[]> rows(new std::uint8_t[total]);
  thread_local Decompressor inflater;
  if (inflater.d == nullptr) return err("out of memory");
  // With no actual-size output, libdeflate succeeds only when the stream fills exactly `total`
  // bytes, so a row too few or too many is caught here.
  if (libdeflate_zlib_decompress(inflater.d, data.data(), data.size(), rows.get(), total, nullptr) != LIBDEFLATE_SUCCESS)
    return damaged("its image data does not inflate to the size its header declares");
  const bool ok = channels == 4 ? unfilter<4>(rows.get(), static_cast<int>(height), stride)
                                : unfilter<3>(rows.get(), static_cast<int>(height), stride);
  if (!ok) return damaged("a row has an unknown filter");
  PngRows out;
  // pixels() skips the first filter byte; row y's pixels start at pixels() + y × stride.
  out.bytes = std::move(rows);
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.channels = channels;
  out.stride = static_cast<int>(stride);
  return out;
}

}  // namespace quorvel::layout
