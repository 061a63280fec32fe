#include "host/image_size.h"

#include <gtest/gtest.h>

#include <string>

#include "host/test_support.h"
#include "store/clips.h"

namespace quorvel {
namespace {

std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<std::uint8_t> out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// The first 24 bytes of a PNG: signature, IHDR length and type, width, height.
std::vector<std::uint8_t> png_header(std::uint32_t w, std::uint32_t h) {
  auto out = bytes({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'});
  for (std::uint32_t v : {w, h}) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  for (int i = 0; i < 5; ++i) out.push_back(i == 0 ? 8 : (i == 1 ? 6 : 0));  // depth, colour type, ...
  return out;
}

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
    ASSERT_EQ(size.has_value(), c.size.has_value());
    if (size) {
      EXPECT_EQ(size->width, c.size->width);
      EXPECT_EQ(size->height, c.size->height);
    }
  }
}

TEST(CopyImageToClipboard, RefusesAnOversizedImageFromItsHeaderAlone) {
  testing::TempDir dir;
  testing::FakePlatform platform;
  const std::string pdf = dir.str("paper.pdf");
  const struct {
    std::uint32_t w, h;
    bool refused;
  } cases[] = {{12000, 12000, true}, {10000, 10001, true}, {10000, 10000, false}, {640, 480, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto image = png_header(c.w, c.h);
    ASSERT_TRUE(write_clip(pdf, "c1", image).ok());
    platform.clipboard_images.clear();
    auto r = copy_image_to_clipboard(platform, pdf, ".paper.pdf.clips/c1.png");
    if (c.refused) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "image too large to copy: more than 100 million pixels");
      EXPECT_TRUE(platform.clipboard_images.empty());
    } else {
      EXPECT_TRUE(r.ok());
      EXPECT_EQ(platform.clipboard_images.size(), 1u);
    }
  }
}

}  // namespace
}  // namespace quorvel
