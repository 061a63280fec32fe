/*
 * Checks the decoded window icon's shape and alpha. Also checks the sizes recorded in the PNG
 * files in icons/ and in the .ico and .icns containers, read straight from their headers with
 * small byte helpers rather than a decoder.
 */
#include "host/icon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace quorvel {
namespace {

TEST(WindowIcon, IsA32By32RgbaTileWithTransparentCorners) {
  const IconPixels& px = default_window_icon();
  EXPECT_EQ(px.size(), 4096u);
  // Alpha is the fourth byte of each row-major 4-byte pixel, so (16, 0) is index (0 × 32 + 16) × 4
  // + 3 = 67.
  auto alpha = [&](int x, int y) { return px[(y * kIconSize + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 16), 255);
  EXPECT_EQ(alpha(16, 0), 255);
}

// A missing file yields an empty string, which png_rgba_size rejects, so the test's assertion
// reports the missing file.
std::string read_icon(const std::string& name) {
  std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/icons/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// be32 reads the most significant byte first, as in PNG and .icns headers; le32 and le16 read the
// least significant byte first, as in the .ico directory. Callers must keep at + 3 within the
// string.
std::uint32_t be32(const std::string& b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}
std::uint32_t le32(const std::string& b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | (std::uint32_t(std::uint8_t(b[at + 1])) << 8) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 16) | (std::uint32_t(std::uint8_t(b[at + 3])) << 24);
}
std::uint16_t le16(const std::string& b, std::size_t at) {
  return std::uint16_t(std::uint8_t(b[at]) | (std::uint8_t(b[at + 1]) << 8));
}

// The width and height of an RGBA PNG, from its header; nothing for other bytes.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_rgba_size(const std::string& b) {
  // 33 bytes holds the signature plus the whole IHDR chunk, and the chunk name must sit at 12.
  if (b.size() < 33 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(12, 4, "IHDR") != 0) return std::nullopt;
  if (b[24] != 8 || b[25] != 6) return std::nullopt;  // 8 bits, RGBA
  return std::make_pair(be32(b, 16), be32(b, 20));
}

TEST(BundleIcons, ThePngsHaveTheirNamedSizes) {
  const std::pair<const char*, std::uint32_t> files[] = {
      {"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& [name, side] : files) {
    const auto size = png_rgba_size(read_icon(name));
    ASSERT_TRUE(size) << name << " is missing or not an RGBA PNG";
    EXPECT_EQ(*size, std::make_pair(side, side)) << name;
  }
  // The window icon is the same drawing as the bundle's 32 × 32 image.
  EXPECT_EQ(window_icon_png(), read_icon("32x32.png"));
  EXPECT_EQ(large_icon_png(), read_icon("128x128@2x.png"));
}

TEST(BundleIcons, TheIcoHoldsEachSizeItsDirectoryNames) {
  const std::string ico = read_icon("icon.ico");
  ASSERT_GE(ico.size(), 6u);
  ASSERT_EQ(le16(ico, 0), 0);
  ASSERT_EQ(le16(ico, 2), 1);  // an icon, not a cursor
  // After the reserved and type fields comes the entry count, and the 16-byte directory entries
  // start at byte 6.
  const std::size_t count = le16(ico, 4);
  ASSERT_GE(ico.size(), 6 + 16 * count);
  std::map<std::uint32_t, int> sides;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t e = 6 + 16 * i;
    // A side is one byte, so a 256 × 256 entry stores 0 for both width and height.
    const std::uint32_t w = std::uint8_t(ico[e]) == 0 ? 256 : std::uint8_t(ico[e]);
    const std::uint32_t h = std::uint8_t(ico[e + 1]) == 0 ? 256 : std::uint8_t(ico[e + 1]);
    const std::uint32_t length = le32(ico, e + 8), offset = le32(ico, e + 12);
    // The sum is widened to 64 bits so a large offset plus length cannot wrap below the file size.
    ASSERT_LE(std::uint64_t(offset) + length, ico.size()) << "entry " << i;
    const auto size = png_rgba_size(ico.substr(offset, length));
    ASSERT_TRUE(size) << "entry " << i << " is not an RGBA PNG";
    EXPECT_EQ(*size, std::make_pair(w, h)) << "entry " << i;
    // Counting entries by width makes the final map check fail on any missing, extra or repeated
    // size.
    ++sides[w];
  }
  EXPECT_EQ(sides, (std::map<std::uint32_t, int>{{16, 1}, {24, 1}, {32, 1}, {48, 1}, {64, 1}, {128, 1}, {256, 1}}));
}

TEST(BundleIcons, TheIcnsHoldsEachSizeItsTypesName) {
  const std::string icns = read_icon("icon.icns");
  ASSERT_GE(icns.size(), 8u);
  ASSERT_EQ(icns.substr(0, 4), "icns");
  // The header's big-endian length at byte 4 must equal the whole file's size.
  ASSERT_EQ(be32(icns, 4), icns.size());
  // The PNG-holding types and the side each stands for.
  const std::map<std::string, std::uint32_t> side_of = {{"icp4", 16}, {"icp5", 32}, {"icp6", 64},
                                                        {"ic07", 128}, {"ic08", 256}, {"ic09", 512}};
  std::map<std::string, std::uint32_t> found;
  // Chunks follow one another from byte 8: a 4-byte type, then a big-endian length that includes
  // those 8 header bytes, then the payload.
  for (std::size_t at = 8; at < icns.size();) {
    ASSERT_LE(at + 8, icns.size());
    const std::string type = icns.substr(at, 4);
    const std::uint32_t length = be32(icns, at + 4);
    // A length below 8 would not step past the chunk's own header, and a length of 0 would loop
    // forever.
    ASSERT_GE(length, 8u);
    ASSERT_LE(at + length, icns.size());
    ASSERT_TRUE(side_of.count(type)) << "unexpected type " << type;
    const auto size = png_rgba_size(icns.substr(at + 8, length - 8));
    ASSERT_TRUE(size) << type << " is not an RGBA PNG";
    EXPECT_EQ(*size, std::make_pair(side_of.at(type), side_of.at(type))) << type;
    found[type] = size->first;
    at += length;
  }
  // Equality requires every listed type to be present, since any other type already failed inside
  // the loop.
  EXPECT_EQ(found, side_of);
}

}  // namespace
}  // namespace quorvel
