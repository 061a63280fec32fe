#include "host/image_decode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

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

// The process's resident memory in KiB: now, and at its peak since the last
// reset_peak_memory().
std::uint64_t status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(std::string(key).size()));
  }
  return 0;
}
bool reset_peak_memory() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

// How far the resident memory rose above its level at the start while `run` ran, in MiB.
template <class F>
double peak_growth_mib(F&& run) {
  if (!reset_peak_memory()) return -1;
  const std::uint64_t before = status_kib("VmRSS:");
  run();
  return (static_cast<double>(status_kib("VmHWM:")) - static_cast<double>(before)) / 1024.0;
}

// Each image is 4000 × 4000 (16 million pixels, 64 MB as pixels) against a
// limit of one million; the header check is left out, so only the size the
// loader reports can stop it. It must stop there: before its pixels exist,
// even for a loader that decodes the whole file at once.
TEST(DecodeWithLoader, EveryLoaderStopsAtTheSizeItReports) {
  constexpr int kSide = 4000;
  const struct {
    const char* name;
    ImageFormat format;
    std::vector<std::uint8_t> data;
  } cases[] = {
      {"png", ImageFormat::Png, testing::saved_image("png", kSide, kSide)},
      {"jpeg", ImageFormat::Jpeg, testing::saved_image("jpeg", kSide, kSide)},
      {"tiff", ImageFormat::Tiff, testing::tiff_with_size_tags({kSide}, {kSide}, testing::zlib_zeros(std::size_t{kSide} * kSide))},
      {"tiff, uncompressed", ImageFormat::Tiff, testing::saved_image("tiff", kSide, kSide)},
      {"bmp", ImageFormat::Bmp, testing::saved_image("bmp", kSide, kSide)},
      {"bmp, run-length", ImageFormat::Bmp, testing::rle_bmp(kSide, kSide)},
      {"gif", ImageFormat::Gif, testing::gif_image(kSide, kSide)},
      {"ppm", ImageFormat::Pnm, testing::ppm_image(kSide, kSide)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeOutcome out;
    const double grew = peak_growth_mib([&] { out = decode_with_loader(c.data, c.format, 1'000'000); });
    ASSERT_GE(grew, 0) << "the peak of resident memory cannot be reset here";
    ASSERT_FALSE(out.pixbuf);
    EXPECT_EQ(out.failure.kind, Kind::TooLarge) << out.failure.message;
    EXPECT_EQ(out.failure.size.width, static_cast<std::uint64_t>(kSide));
    EXPECT_EQ(out.failure.size.height, static_cast<std::uint64_t>(kSide));
    EXPECT_LT(grew, 16.0);
  }
  // Within the limit the same loaders decode.
  auto small = decode_with_loader(testing::saved_image("tiff", 40, 30), ImageFormat::Tiff, 1'000'000);
  ASSERT_TRUE(small.pixbuf) << small.failure.message;
  EXPECT_EQ(gdk_pixbuf_get_width(small.pixbuf.get()), 40);
}

// The decoder reads the first of a repeated size tag and ignores the others;
// the header is read the same way, so a file that would read as 1 × 1 from
// its last tags is refused at the 8000 × 8000 its decoder would make.
TEST(DecodePixbuf, RepeatedTiffSizeTagsCountAsTheDecoderCountsThem) {
  const auto big_strip = testing::zlib_zeros(8000u * 8000u);
  const auto one_pixel = testing::zlib_zeros(1);
  const struct {
    const char* name;
    std::vector<std::uint8_t> data;
    ImageSize header;
    bool decodes;  // else refused as too large, at the header's size
  } cases[] = {
      {"large first, then 1 x 1", testing::tiff_with_size_tags({8000, 1}, {8000, 1}, big_strip), {8000, 8000}, false},
      {"large width first", testing::tiff_with_size_tags({8000, 1}, {1}, big_strip), {8000, 1}, true},
      {"1 x 1 first, then large", testing::tiff_with_size_tags({1, 8000}, {1, 8000}, one_pixel), {1, 1}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto header = read_image_header(c.data);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->size.width, c.header.width);
    EXPECT_EQ(header->size.height, c.header.height);
    DecodeOutcome out;
    const double grew = peak_growth_mib([&] { out = decode_pixbuf(c.data, 40'000'000); });
    EXPECT_LT(grew, 16.0);
    if (c.decodes) {
      ASSERT_TRUE(out.pixbuf) << out.failure.message;
      EXPECT_EQ(static_cast<std::uint64_t>(gdk_pixbuf_get_width(out.pixbuf.get())), c.header.width);
      EXPECT_EQ(static_cast<std::uint64_t>(gdk_pixbuf_get_height(out.pixbuf.get())), c.header.height);
    } else {
      ASSERT_FALSE(out.pixbuf);
      EXPECT_EQ(out.failure.kind, Kind::TooLarge);
      EXPECT_EQ(out.failure.size.width, c.header.width);
      EXPECT_EQ(out.failure.size.height, c.header.height);
    }
  }
}

TEST(PageImage, BombsAreRefusedWithTheirDeclaredSize) {
  const struct {
    std::vector<std::uint8_t> data;
    const char* error;
  } cases[] = {
      {testing::pgm_header(12000, 40000), "the image is 12000 × 40000 pixels, more than the 40 million a page image may have"},
      {testing::rle_bmp(100'000'000, 1),
       "the image is 100000000 × 1 pixels; a page image may have at most 65535 pixels a side"},
      {testing::tiff_header(14000, 14000), "the image is 14000 × 14000 pixels, more than the 40 million a page image may have"},
      {testing::png_header_bytes(8000, 5001), "the image is 8000 × 5001 pixels, more than the 40 million a page image may have"},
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
