/*
 * Builds PNG files byte by byte, with its own row filters and libdeflate, and checks
 * decode_page_png against the gdk-pixbuf loader. It expects the same pixels for every filter, a
 * damage text for each kind of broken image data, and nothing back for images outside the
 * decoder's form. Each image is also passed through decode_image to see which path it takes.
 */
#include "layout/page_png.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/image_decode.h"
#include "layout/page_image.h"

namespace quorvel::layout {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// The check covers the type and the body; a bad one has its low bit flipped.
void chunk(Bytes& out, const char* type, const Bytes& body, bool good_check = true) {
  put32(out, static_cast<std::uint32_t>(body.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), body.begin(), body.end());
  out.insert(out.end(), typed.begin(), typed.end());
  put32(out, libdeflate_crc32(0, typed.data(), typed.size()) ^ (good_check ? 0u : 1u));
}

// The decoder's predictor written again with std::abs, so the test does not share the decoder's
// function.
std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

struct Spec {
  int width = 37, height = 23, channels = 3;
  // -1 cycles through filters 0 to 4 by row, as y % 5.
  int filter = -1;     // -1: each row its own, in turn
  // A count that differs from the header's height gives data that inflates to the wrong size.
  int rows = -1;       // rows in the image data (the header's when -1)
  // That row gets filter byte 5, which the decoder does not know.
  int bad_filter_row = -1;
  bool good_check = true;
  std::size_t cut = 0;  // bytes cut off the end
  // These change only the header; the pixel data keeps `channels` bytes per pixel.
  int depth = 8, colour = -1;
  bool text_inside = false;
};

// Pixels of `s`, filtered row by row as an encoder would, deflated and split
// into image data chunks of 100 bytes after a text chunk (or, with `text_inside`,
// with the text chunk between two of them).
Bytes make_png(const Spec& s) {
  const int ch = s.channels;
  const std::size_t n = static_cast<std::size_t>(s.width) * ch;
  const int rows = s.rows < 0 ? s.height : s.rows;
  // For 24 rows with a height of 23, row 23 repeats row 0.
  const int made = std::min(s.height, rows);  // rows past these repeat them
  std::vector<Bytes> px(made, Bytes(n));
  for (int y = 0; y < made; ++y)
    for (std::size_t i = 0; i < n; ++i) px[y][i] = static_cast<std::uint8_t>((i * 7 + y * 13 + (i * y) % 11) & 0xFF);
  Bytes raw;
  const Bytes zeros(n, 0);
  for (int y = 0; y < rows; ++y) {
    const Bytes& cur = px[y % made];
    const Bytes& up = y == 0 ? zeros : px[(y - 1) % made];
    // Filter 5 is encoded with no prediction, since f % 5 is 0.
    const int f = y == s.bad_filter_row ? 5 : s.filter >= 0 ? s.filter : y % 5;
    raw.push_back(static_cast<std::uint8_t>(f));
    for (std::size_t i = 0; i < n; ++i) {
      // a is left, b is above and c is upper left, each zero past the edges, as the decoder
      // assumes.
      const int a = i >= static_cast<std::size_t>(ch) ? cur[i - ch] : 0;
      const int c = i >= static_cast<std::size_t>(ch) ? up[i - ch] : 0;
      const int b = up[i];
      int pred = 0;
      switch (f % 5) {
        case 1: pred = a; break;
        case 2: pred = b; break;
        case 3: pred = (a + b) / 2; break;
        case 4: pred = paeth(a, b, c); break;
        default: pred = 0;
      }
      // The subtraction wraps modulo 256, which the decoder's addition undoes.
      raw.push_back(static_cast<std::uint8_t>(cur[i] - pred));
    }
  }
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  Bytes z(libdeflate_zlib_compress_bound(c, raw.size()));
  // Shrinks the bound-sized buffer to what the compressor wrote.
  z.resize(libdeflate_zlib_compress(c, raw.data(), raw.size(), z.data(), z.size()));
  libdeflate_free_compressor(c);

  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  put32(ihdr, s.width);
  put32(ihdr, s.height);
  const int colour = s.colour >= 0 ? s.colour : ch == 4 ? 6 : 2;
  ihdr.insert(ihdr.end(), {static_cast<std::uint8_t>(s.depth), static_cast<std::uint8_t>(colour), 0, 0, 0});
  chunk(png, "IHDR", ihdr);
  if (!s.text_inside) chunk(png, "tEXt", Bytes{'k', 0, 'v'});
  for (std::size_t at = 0; at < z.size(); at += 100) {
    // Only the first image data chunk can get a bad check; at > 0 keeps the rest good.
    chunk(png, "IDAT", Bytes(z.begin() + at, z.begin() + std::min(z.size(), at + 100)), s.good_check || at > 0);
    // The text chunk goes after the second image data chunk, so any later one breaks the single
    // run.
    if (at == 100 && s.text_inside) chunk(png, "tEXt", Bytes{'k', 0, 'v'});
  }
  chunk(png, "IEND", {});
  // A cut of 30 removes the 12-byte IEND and ends inside an earlier chunk, which then runs past
  // the end.
  png.resize(png.size() - s.cut);
  return png;
}

TEST(PagePng, DecodesEveryFilterAsTheImageLoaderDoes) {
  for (int channels : {3, 4}) {
    for (int filter : {-1, 0, 1, 2, 3, 4}) {
      Spec s;
      s.channels = channels;
      s.filter = filter;
      const Bytes png = make_png(s);
      auto direct = decode_page_png(png, kMaxPagePixels);
      // Requires both a recognised PNG and a successful decode.
      ASSERT_TRUE(direct && *direct) << channels << " " << filter;
      const PngRows& rows = **direct;
      DecodeOutcome loader = decode_pixbuf(png, kMaxPagePixels);
      ASSERT_TRUE(loader.pixbuf) << loader.failure.message;
      GdkPixbuf* pb = loader.pixbuf.get();
      ASSERT_EQ(gdk_pixbuf_get_n_channels(pb), channels);
      ASSERT_EQ((std::pair{rows.width, rows.height}), (std::pair{s.width, s.height}));
      for (int y = 0; y < s.height; ++y) {
        // Rows are compared over width × channels bytes only, since the two strides may differ.
        const std::uint8_t* want = gdk_pixbuf_read_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb);
        ASSERT_EQ(std::memcmp(rows.pixels() + y * rows.stride, want, s.width * channels), 0)
            << "channels " << channels << ", filter " << filter << ", row " << y;
      }
      // The page's decode takes this path: the same pixels reach the model.
      auto page = decode_image(png);
      ASSERT_TRUE(page);
      EXPECT_EQ(page->view().stride, rows.stride);
      // The span stops at the last pixel byte: 112 × 22 + 111 = 2575, one less than the buffer
      // because pixels() starts one byte in.
      EXPECT_EQ(std::memcmp(page->view().data, rows.pixels(), rows.stride * (s.height - 1) + s.width * channels), 0);
    }
  }
}

TEST(PagePng, RefusesDamagedImageData) {
  struct Case {
    const char* name;
    Spec spec;
    const char* text;
  };
  Spec bad_check, short_data, long_data, bad_filter, cut, split;
  bad_check.good_check = false;
  split.text_inside = true;
  // One row short of the height of 23, and one row over it.
  short_data.rows = 22;
  long_data.rows = 24;
  bad_filter.bad_filter_row = 9;
  cut.cut = 30;
  const Case cases[] = {
      {"a failed check", bad_check, "fails its check"},
      {"a row too few", short_data, "does not inflate to the size"},
      {"a row too many", long_data, "does not inflate to the size"},
      {"an unknown filter", bad_filter, "unknown filter"},
      {"cut short", cut, "runs past the end"},
      {"image data in two runs", split, "not in one run"},
  };
  for (const Case& c : cases) {
    const Bytes png = make_png(c.spec);
    auto direct = decode_page_png(png, kMaxPagePixels);
    ASSERT_TRUE(direct) << c.name;
    // Recognised as such a PNG, yet refused.
    ASSERT_FALSE(*direct) << c.name;
    EXPECT_NE(direct->error().find(c.text), std::string::npos) << c.name << ": " << direct->error();
    auto page = decode_image(png);
    ASSERT_FALSE(page) << c.name;
    // decode_image passes the direct decoder's error on rather than falling back to the loaders.
    EXPECT_NE(page.error().find("damaged"), std::string::npos) << c.name;
  }
}

TEST(PagePng, LeavesOtherImagesToTheLoaders) {
  Spec sixteen;
  sixteen.depth = 16;  // the pixels are only half there: the loader says so
  Spec grey;
  grey.channels = 1;
  grey.colour = 0;
  Spec huge;
  // 65535 × 1000 is 65,535,000 pixels, over the 40 million limit; a single row keeps the data
  // small.
  huge.width = 65535;
  huge.height = 1000;
  huge.rows = 1;
  for (const Spec& s : {sixteen, grey, huge}) {
    const Bytes png = make_png(s);
    EXPECT_FALSE(decode_page_png(png, kMaxPagePixels)) << s.depth << " " << s.colour << " " << s.width;
  }
  // The grey image decodes through its loader, as RGB.
  auto page = decode_image(make_png(grey));
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->view().width, 37);
  // The grey image comes through the loader with three channels, as decode_image refuses fewer.
  EXPECT_EQ(page->view().channels, 3);
  // One over the pixel limit is refused by the loaders, from its header.
  auto refused = decode_image(make_png(huge));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("40 million"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace quorvel::layout
