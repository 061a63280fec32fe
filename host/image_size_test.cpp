/*
 * Checks that an encoded image's declared pixel size is read from its header bytes alone, and that
 * copying a stored clip to the clipboard is refused by that size. Each test walks a table of cases
 * under SCOPED_TRACE, so a failure names its case. Truncated, unknown and empty input must give no
 * size. The clipboard tests write a clip beside a PDF in a temp folder, clear the fake platform's
 * clipboard and then copy, so each case sees only its own result.
 */
#include "host/image_size.h"

#include <gtest/gtest.h>

#include <string>

#include "host/image_test_fixtures.h"
#include "host/test_support.h"
#include "store/clips.h"

namespace quorvel {
namespace {

// Takes ints so char literals and hex bytes mix in one list; each is narrowed to its low byte.
std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<std::uint8_t> out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// The first 24 bytes of a PNG: signature, IHDR length and type, width, height.
std::vector<std::uint8_t> png_header(std::uint32_t w, std::uint32_t h) {
  // The 13 is IHDR's data length; width and height follow big-endian, so 12000 becomes 00 00 2E
  // E0.
  auto out = bytes({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'});
  for (std::uint32_t v : {w, h}) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  // Gives 8, 6, 0, 0, 0: bit depth 8 and colour type 6, then compression, filter and interlace as
  // zero.
  for (int i = 0; i < 5; ++i) out.push_back(i == 0 ? 8 : (i == 1 ? 6 : 0));  // depth, colour type, ...
  return out;
}

// A JPEG frame gives height before width, so 01 2C, 01 90 read as 300 high and 400 wide; the
// progressive frame's 2E E0 is 12000 for each side.
TEST(EncodedImageSize, ReadsTheDeclaredSizeOfCommonFormats) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> data;
    std::optional<ImageSize> size;
  } cases[] = {
      {"png", png_header(12000, 12000), ImageSize{12000, 12000}},
      {"png 1x1", png_header(1, 1), ImageSize{1, 1}},
      {"png cut short", bytes({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0}), std::nullopt},
      // SOI, an APP0 segment of 4 bytes, SOF0 with height 300 and width 400.
      {"jpeg",
       bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0x2C, 0x01, 0x90}),
       ImageSize{400, 300}},
      {"jpeg progressive", bytes({0xFF, 0xD8, 0xFF, 0xC2, 0x00, 0x11, 0x08, 0x2E, 0xE0, 0x2E, 0xE0}),
       ImageSize{12000, 12000}},
      {"jpeg without frame", bytes({0xFF, 0xD8, 0xFF, 0xD9}), std::nullopt},
      {"gif", bytes({'G', 'I', 'F', '8', '9', 'a', 0x10, 0x27, 0x20, 0x4E}), ImageSize{10000, 20000}},
      {"not an image", bytes({'h', 'e', 'l', 'l', 'o'}), std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto size = encoded_image_size(c.data);
    // Presence is compared first, and ASSERT ends the case, so an empty optional is never
    // dereferenced.
    ASSERT_EQ(size.has_value(), c.size.has_value());
    if (size) {
      EXPECT_EQ(size->width, c.size->width);
      EXPECT_EQ(size->height, c.size->height);
    }
  }
}

// Sides above kMaxImageSide (PNG 70000, BMP 100 million, BigTIFF 2^33) are still read as declared,
// because refusing them is left to image_size_allowed. A top-down BMP's negative height gives its
// magnitude, so INT32_MIN gives 2147483648. The overlong PNM number is expected as 1 << 40.
TEST(ReadImageHeader, EveryReadFormatGivesItsFormatAndDeclaredSize) {
  using testing::bigtiff_header;
  using testing::gif_image;
  using testing::pgm_header;
  using testing::ppm_image;
  using testing::rle_bmp;
  using testing::tiff_header;
  // Keeps at most the first n bytes: 10 + 12 is the 8-byte header, the 2-byte count and the first
  // 12-byte entry, so ImageLength is cut off.
  auto with_prefix = [](std::vector<std::uint8_t> b, std::size_t n) {
    b.resize(std::min(n, b.size()));
    return b;
  };
  const struct {
    const char* name;
    std::vector<std::uint8_t> data;
    std::optional<ImageFormat> format;
    ImageSize size;
  } cases[] = {
      {"png", png_header(70000, 10), ImageFormat::Png, {70000, 10}},
      {"jpeg", bytes({0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0xFF, 0xFF, 0xFF, 0xFF}), ImageFormat::Jpeg,
       {65535, 65535}},
      {"gif", gif_image(65535, 2000), ImageFormat::Gif, {65535, 2000}},
      {"bmp rle, 100 million wide", rle_bmp(100'000'000, 1), ImageFormat::Bmp, {100'000'000, 1}},
      {"bmp top-down", rle_bmp(30, -20), ImageFormat::Bmp, {30, 20}},
      {"bmp top-down, most negative height", rle_bmp(1, INT32_MIN), ImageFormat::Bmp, {1, 2147483648ull}},
      {"bmp core header", bytes({'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0, 0, 12, 0, 0, 0, 0x10, 0x27, 0x20, 0x4E, 1,
                                 0, 24, 0}),
       ImageFormat::Bmp, {10000, 20000}},
      {"tiff little-endian, long", tiff_header(14000, 14000), ImageFormat::Tiff, {14000, 14000}},
      {"tiff big-endian, short", tiff_header(640, 480, false, 3), ImageFormat::Tiff, {640, 480}},
      {"bigtiff", bigtiff_header(1ull << 33, 3), ImageFormat::Tiff, {1ull << 33, 3}},
      {"tiff without a length", with_prefix(tiff_header(10, 10), 10 + 12), std::nullopt, {}},
      {"tiff directory past the end", bytes({'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0}), std::nullopt, {}},
      {"pgm, 20 bytes", pgm_header(12000, 40000), ImageFormat::Pnm, {12000, 40000}},
      {"pgm with a comment", pgm_header(7, 9, "\n# a comment 99 99\n"), ImageFormat::Pnm, {7, 9}},
      {"ppm with comments", ppm_image(3, 2), ImageFormat::Pnm, {3, 2}},
      {"pbm ascii", bytes({'P', '1', ' ', '4', '\t', '5', ' ', '0'}), ImageFormat::Pnm, {4, 5}},
      {"pnm with a number longer than any size", pgm_header(0, 1, "\n99999999999999999999999999"), ImageFormat::Pnm,
       {1ull << 40, 1}},
      {"pnm cut short", bytes({'P', '5', ' ', '1', '2'}), std::nullopt, {}},
      {"pam is not read", bytes({'P', '7', '\n', 'W', 'I', 'D', 'T', 'H', ' ', '2'}), std::nullopt, {}},
      {"ico is not read", bytes({0, 0, 1, 0, 1, 0, 0, 0, 0, 0}), std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto header = read_image_header(c.data);
    ASSERT_EQ(header.has_value(), c.format.has_value());
    if (header) {
      EXPECT_EQ(header->format, *c.format);
      EXPECT_EQ(header->size.width, c.size.width);
      EXPECT_EQ(header->size.height, c.size.height);
    }
  }
}

// A side over 65535 gets the side message even with few pixels (100 million × 1, 1 × 65536), while
// 65535 × 1 passes. TIFF 14000 × 14000 (196 million) and 12000 × 40000 (480 million) get the pixel
// message.
TEST(CopyImageToClipboard, RefusesASideOverTheLimitFromItsHeaderAlone) {
  testing::TempDir dir;
  testing::FakePlatform platform;
  const std::string pdf = dir.str("paper.pdf");
  const struct {
    std::vector<std::uint8_t> image;
    const char* error;  // nullptr: handed to the clipboard
  } cases[] = {
      {testing::rle_bmp(100'000'000, 1), "image too large to copy: more than 65535 pixels a side"},
      {png_header(1, 65536), "image too large to copy: more than 65535 pixels a side"},
      {testing::tiff_header(14000, 14000), "image too large to copy: more than 40 million pixels"},
      {testing::pgm_header(12000, 40000), "image too large to copy: more than 40 million pixels"},
      {png_header(65535, 1), nullptr},
  };
  for (const auto& c : cases) {
    // Each case overwrites clip c1, so the same clip path is copied every time.
    ASSERT_TRUE(write_clip(pdf, "c1", c.image).ok());
    // Cleared so that a refused case's emptiness check sees nothing left by the case before.
    platform.clipboard_images.clear();
    auto r = copy_image_to_clipboard(platform, pdf, ".paper.pdf.clips/c1.png");
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      EXPECT_TRUE(platform.clipboard_images.empty());
    } else {
      EXPECT_TRUE(r.ok());
    }
  }
}

// 8000 × 5000 is exactly 40 million and passes; 8000 × 5001 is 40,008,000 and is refused; 7680 ×
// 4320 is 33,177,600.
TEST(CopyImageToClipboard, RefusesAnOversizedImageFromItsHeaderAlone) {
  testing::TempDir dir;
  testing::FakePlatform platform;
  const std::string pdf = dir.str("paper.pdf");
  const struct {
    std::uint32_t w, h;
    bool refused;
  } cases[] = {{12000, 12000, true}, {10000, 10000, true}, {8000, 5001, true},
               {8000, 5000, false}, {7680, 4320, false}, {640, 480, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto image = png_header(c.w, c.h);
    ASSERT_TRUE(write_clip(pdf, "c1", image).ok());
    platform.clipboard_images.clear();
    auto r = copy_image_to_clipboard(platform, pdf, ".paper.pdf.clips/c1.png");
    if (c.refused) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "image too large to copy: more than 40 million pixels");
      EXPECT_TRUE(platform.clipboard_images.empty());
    } else {
      EXPECT_TRUE(r.ok());
      // An accepted image reaches the fake clipboard exactly once.
      EXPECT_EQ(platform.clipboard_images.size(), 1u);
    }
  }
}

}  // namespace
}  // namespace quorvel
