// Encoded images for tests, made byte by byte: headers of every format the
// host reads, and small files that declare huge images.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::testing {

inline void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_be(std::vector<std::uint8_t>& out, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_text(std::vector<std::uint8_t>& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

// A binary PGM header and one pixel: 20 bytes for 12000 × 40000.
inline std::vector<std::uint8_t> pgm_header(std::uint64_t w, std::uint64_t h, const std::string& gap = "\n") {
  std::vector<std::uint8_t> out;
  put_text(out, "P5" + gap + std::to_string(w) + " " + std::to_string(h) + "\n255\n");
  out.push_back(0);
  return out;
}

// A BMP with a 40-byte info header, 8 bits per pixel, run-length encoded (one
// run of 255 pixels, then the end of the bitmap). `height` < 0 is top-down.
inline std::vector<std::uint8_t> rle_bmp(std::int64_t width, std::int64_t height) {
  std::vector<std::uint8_t> out;
  put_text(out, "BM");
  put_le(out, 14 + 40 + 8 + 4, 4);  // file size
  put_le(out, 0, 4);
  put_le(out, 14 + 40 + 8, 4);  // pixel data offset
  put_le(out, 40, 4);
  put_le(out, static_cast<std::uint32_t>(width), 4);
  put_le(out, static_cast<std::uint32_t>(height), 4);
  put_le(out, 1, 2);   // planes
  put_le(out, 8, 2);   // bits per pixel
  put_le(out, 1, 4);   // RLE8
  put_le(out, 4, 4);   // image size
  put_le(out, 2835, 4);
  put_le(out, 2835, 4);
  put_le(out, 2, 4);   // colours used
  put_le(out, 0, 4);
  put_le(out, 0x00000000, 4);  // palette: black, white
  put_le(out, 0x00FFFFFF, 4);
  for (int b : {255, 1, 0, 1}) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// A TIFF header with one directory: width, length, 8-bit grey, deflate
// (`compression` 8), one strip of `strip` bytes after the directory.
inline std::vector<std::uint8_t> tiff_header(std::uint64_t w, std::uint64_t h, bool little = true,
                                             int width_type = 4, std::size_t strip = 0) {
  std::vector<std::uint8_t> out;
  auto put = [&](std::uint64_t v, int n) { little ? put_le(out, v, n) : put_be(out, v, n); };
  put_text(out, little ? "II" : "MM");
  put(42, 2);
  put(8, 4);
  const int entries = 8;
  const std::uint64_t data_at = 8 + 2 + entries * 12 + 4;
  put(entries, 2);
  auto entry = [&](int tag, int type, std::uint64_t value) {
    put(tag, 2);
    put(type, 2);
    put(1, 4);
    if (type == 3) {
      put(value, 2);
      put(0, 2);
    } else {
      put(value, 4);
    }
  };
  entry(256, width_type, w);
  entry(257, width_type, h);
  entry(258, 3, 8);      // bits per sample
  entry(259, 3, 8);      // deflate
  entry(262, 3, 1);      // black is zero
  entry(273, 4, data_at);
  entry(278, 4, h);      // rows per strip
  entry(279, 4, strip);
  put(0, 4);             // no next directory
  out.resize(out.size() + strip, 0);
  return out;
}

// zlib data of `n` zero bytes, made without holding them all.
inline std::vector<std::uint8_t> zlib_zeros(std::size_t n) {
  GZlibCompressor* z = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB, 9);
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> zeros(64 * 1024, 0), buf(64 * 1024);
  for (;;) {
    const std::size_t in = std::min(n, zeros.size());
    gsize read = 0, written = 0;
    const auto r = g_converter_convert(G_CONVERTER(z), zeros.data(), in, buf.data(), buf.size(),
                                       in == n ? G_CONVERTER_INPUT_AT_END : G_CONVERTER_NO_FLAGS, &read, &written,
                                       nullptr);
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(written));
    n -= read;
    if (r == G_CONVERTER_FINISHED) break;
    if (r == G_CONVERTER_ERROR) throw std::runtime_error("could not compress");
  }
  g_object_unref(z);
  return out;
}

// A little-endian TIFF of 8-bit grey, deflate, one strip of `strip`, whose
// directory gives the ImageWidth entries `widths` and then the ImageLength
// entries `lengths`, each in its order (a tag given twice included). Rows per
// strip is the first length.
inline std::vector<std::uint8_t> tiff_with_size_tags(const std::vector<std::uint32_t>& widths,
                                                     const std::vector<std::uint32_t>& lengths,
                                                     const std::vector<std::uint8_t>& strip) {
  std::vector<std::uint8_t> out;
  put_text(out, "II");
  put_le(out, 42, 2);
  put_le(out, 8, 4);
  const std::size_t entries = widths.size() + lengths.size() + 6;
  const std::uint64_t data_at = 8 + 2 + entries * 12 + 4;
  put_le(out, entries, 2);
  auto entry = [&](int tag, int type, std::uint64_t value) {
    put_le(out, tag, 2);
    put_le(out, type, 2);
    put_le(out, 1, 4);
    put_le(out, value, 4);
  };
  for (auto w : widths) entry(256, 4, w);
  for (auto h : lengths) entry(257, 4, h);
  entry(258, 3, 8);  // bits per sample
  entry(259, 3, 8);  // deflate
  entry(262, 3, 1);  // black is zero
  entry(273, 4, data_at);
  entry(278, 4, lengths.empty() ? 1 : lengths.front());
  entry(279, 4, strip.size());
  put_le(out, 0, 4);
  out.insert(out.end(), strip.begin(), strip.end());
  return out;
}

// A BigTIFF header whose only directory holds width and length as LONG8.
inline std::vector<std::uint8_t> bigtiff_header(std::uint64_t w, std::uint64_t h) {
  std::vector<std::uint8_t> out;
  put_text(out, "II");
  put_le(out, 43, 2);
  put_le(out, 8, 2);
  put_le(out, 0, 2);
  put_le(out, 16, 8);
  put_le(out, 2, 8);
  for (auto [tag, v] : {std::pair<int, std::uint64_t>{256, w}, {257, h}}) {
    put_le(out, tag, 2);
    put_le(out, 16, 2);
    put_le(out, 1, 8);
    put_le(out, v, 8);
  }
  put_le(out, 0, 8);
  return out;
}

inline std::vector<std::uint8_t> png_header_bytes(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  put_be(out, w, 4);
  put_be(out, h, 4);
  for (int b : {8, 6, 0, 0, 0}) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// A GIF's signature and logical screen size, then one 1 × 1 frame.
inline std::vector<std::uint8_t> gif_image(std::uint16_t w, std::uint16_t h) {
  std::vector<std::uint8_t> out;
  put_text(out, "GIF89a");
  put_le(out, w, 2);
  put_le(out, h, 2);
  for (int b : {0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, int{','}, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, int{';'}})
    out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// A binary PPM with comments in its header, `w` × `h` mid grey.
inline std::vector<std::uint8_t> ppm_image(int w, int h) {
  std::vector<std::uint8_t> out;
  put_text(out, "P6\n# made by a test\n" + std::to_string(w) + " # width\n" + std::to_string(h) + "\n255\n");
  out.resize(out.size() + static_cast<std::size_t>(w) * h * 3, 128);
  return out;
}

// `w` × `h` grey saved by the image library in one of its writable formats.
inline std::vector<std::uint8_t> saved_image(const char* type, int w, int h) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  gdk_pixbuf_fill(pb, 0x808080FF);
  gchar* buf = nullptr;
  gsize len = 0;
  const bool ok = gdk_pixbuf_save_to_buffer(pb, &buf, &len, type, nullptr, nullptr);
  g_object_unref(pb);
  if (!ok) throw std::runtime_error(std::string("could not save ") + type);
  std::vector<std::uint8_t> out(buf, buf + len);
  g_free(buf);
  return out;
}

}  // namespace quorvel::testing
