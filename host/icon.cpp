/*
 * Decodes the build's embedded 32 × 32 PNG once into a flat RGBA array for the default window
 * icon, and hands out both embedded PNGs as byte views. decode() runs the bytes through a
 * GdkPixbuf loader, checks the result's shape, copies its rows, and throws if the image is not as
 * expected.
 */
#include "host/icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <stdexcept>

namespace quorvel {

namespace icon_images {
// Written by the build from icons/*.png.
extern const unsigned char kWindowPng[];
extern const std::size_t kWindowPngSize;
extern const unsigned char kLargePng[];
extern const std::size_t kLargePngSize;
}  // namespace icon_images

namespace {

// The 32 × 32 PNG decoded into straight (not premultiplied) RGBA rows.
IconPixels decode() {
  IconPixels px{};
  GError* e = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &e);
  const std::string_view png = window_icon_png();
  // Each step runs only if the one before it succeeded, and a failed close also counts as a
  // failure.
  const bool ok = loader && gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &e) &&
                  gdk_pixbuf_loader_close(loader, &e);
  GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  const bool fits = pb && gdk_pixbuf_get_width(pb) == kIconSize && gdk_pixbuf_get_height(pb) == kIconSize &&
                    gdk_pixbuf_get_n_channels(pb) == 4 && gdk_pixbuf_get_bits_per_sample(pb) == 8;
  if (fits) {
    const guint8* rows = gdk_pixbuf_read_pixels(pb);
    const int stride = gdk_pixbuf_get_rowstride(pb);
    // Rows are copied one at a time because the pixbuf's rowstride may be wider than 128 bytes (32
    // × 4). Destination row y starts at y × 128.
    for (int y = 0; y < kIconSize; ++y) std::memcpy(&px[y * kIconSize * 4], rows + y * stride, kIconSize * 4);
  }
  // The pixbuf belongs to the loader, so its pixels are copied before the unref. Both the error
  // and the loader are released before any throw.
  if (e) g_error_free(e);
  if (loader) g_object_unref(loader);
  // The image is the build's own: anything else is a broken build.
  if (!fits) throw std::logic_error("the compiled-in window icon is not a 32 x 32 RGBA PNG");
  return px;
}

}  // namespace

const IconPixels& default_window_icon() {
  // The function-local static decodes on the first call only, and every later call returns the
  // same array.
  static const IconPixels pixels = decode();
  return pixels;
}

std::string_view window_icon_png() {
  return {reinterpret_cast<const char*>(icon_images::kWindowPng), icon_images::kWindowPngSize};
}

std::string_view large_icon_png() {
  return {reinterpret_cast<const char*>(icon_images::kLargePng), icon_images::kLargePngSize};
}

}  // namespace quorvel
