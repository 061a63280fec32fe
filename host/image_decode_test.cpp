#include "host/image_decode.h"

#include <gtest/gtest.h>

#include <chrono>

#include "host/image_test_fixtures.h"
#include "layout/page_image.h"

namespace quorvel {
namespace {

using Kind = DecodeFailure::Kind;

TEST(DecodePixbuf, DecodesEveryFormatWhoseHeaderItReads) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> data;
    int w, h;
  } cases[] = {
      {"png", testing::saved_image("png", 40, 30), 40, 30},
      {"jpeg", testing::saved_image("jpeg", 40, 30), 40, 30},
      {"tiff", testing::saved_image("tiff", 40, 30), 40, 30},
      {"bmp", testing::saved_image("bmp", 40, 30), 40, 30},
      // WebP through the loader the set-up installs (webp-pixbuf-loader).
      {"webp", testing::saved_image("webp", 40, 30), 40, 30},
      {"gif", testing::gif_image(1, 1), 1, 1},
      {"ppm", testing::ppm_image(5, 4), 5, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = decode_pixbuf(c.data, 100'000'000);
    ASSERT_TRUE(out.pixbuf) << out.failure.message;
    EXPECT_EQ(gdk_pixbuf_get_width(out.pixbuf.get()), c.w);
    EXPECT_EQ(gdk_pixbuf_get_height(out.pixbuf.get()), c.h);
  }
}

// Each bomb is a few bytes that declare a huge image; it is refused from the
// header, in far less time than decoding even a part of it would take.
TEST(DecodePixbuf, RefusesImageBombsAndUnreadFormatsBeforeDecoding) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> data;
    Kind kind;
    ImageSize size;
  } cases[] = {
      {"pgm 12000 x 40000 in 20 bytes", testing::pgm_header(12000, 40000), Kind::TooLarge, {12000, 40000}},
      {"rle bmp 100000000 x 1", testing::rle_bmp(100'000'000, 1), Kind::TooLarge, {100'000'000, 1}},
      {"deflate tiff 14000 x 14000", testing::tiff_header(14000, 14000, true, 4, 4096), Kind::TooLarge,
       {14000, 14000}},
      {"bigtiff", testing::bigtiff_header(70000, 1), Kind::TooLarge, {70000, 1}},
      {"png one pixel too tall", testing::png_header_bytes(1, 65536), Kind::TooLarge, {1, 65536}},
      {"gif 65535 x 2000", testing::gif_image(65535, 2000), Kind::TooLarge, {65535, 2000}},
      {"ico", testing::saved_image("ico", 16, 16), Kind::Unrecognised, {}},
      {"tga", {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 24, 0}, Kind::Unrecognised, {}},
      {"text", {'h', 'i'}, Kind::Unrecognised, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t0 = std::chrono::steady_clock::now();
    auto out = decode_pixbuf(c.data, 100'000'000);
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_FALSE(out.pixbuf);
    EXPECT_EQ(out.failure.kind, c.kind);
    EXPECT_EQ(out.failure.size.width, c.size.width);
    EXPECT_EQ(out.failure.size.height, c.size.height);
    EXPECT_LT(ms, 1000.0);
  }
}

TEST(PageImage, BombsAreRefusedWithTheirDeclaredSize) {
  const struct {
    std::vector<std::uint8_t> data;
    const char* error;
  } cases[] = {
      {testing::pgm_header(12000, 40000), "the image is 12000 × 40000 pixels, more than the 100 million a page image may have"},
      {testing::rle_bmp(100'000'000, 1),
       "the image is 100000000 × 1 pixels; a page image may have at most 65535 pixels a side"},
      {testing::tiff_header(14000, 14000), "the image is 14000 × 14000 pixels, more than the 100 million a page image may have"},
      {testing::saved_image("ico", 16, 16),
       "the image format could not be recognised: a page image must be PNG, JPEG, WebP, TIFF, GIF, BMP or PNM"},
  };
  for (const auto& c : cases) {
    auto page = layout::prepare_page(c.data);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(), c.error);
  }
  // A long thin page within the limits still letterboxes.
  auto thin = layout::prepare_page(testing::ppm_image(65535, 2));
  ASSERT_TRUE(thin) << thin.error();
  EXPECT_EQ(thin->box.new_width, 640);
  EXPECT_EQ(thin->box.new_height, 1);
}

}  // namespace
}  // namespace quorvel
