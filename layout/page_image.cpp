#include "layout/page_image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include "host/image_decode.h"
#include "layout/page_png.h"

namespace quorvel::layout {
namespace {

struct Taps {
  std::vector<int> first;         // first source index per output index
  std::vector<int> count;         // number of taps per output index
  std::vector<std::size_t> at;    // where an output index's weights start
  std::vector<float> weights;     // all weights, output index after output index
};

// Triangle-filter taps from `in` samples to `out` samples along one axis. The
// weights take about 2 × (in + out) floats, however far the axis shrinks.
Taps triangle_taps(int in, int out) {
  Taps t;
  const double ratio = static_cast<double>(in) / out;
  const double support = std::max(1.0, ratio);  // the filter's half width in source pixels
  const int max_taps = static_cast<int>(std::ceil(support * 2)) + 1;
  t.first.resize(out);
  t.count.resize(out);
  t.at.resize(out);
  t.weights.reserve(static_cast<std::size_t>(std::min<double>(
      static_cast<double>(out) * max_taps, 2.0 * in + 3.0 * out + 16)));
  for (int o = 0; o < out; ++o) {
    const double center = (o + 0.5) * ratio;
    int lo = static_cast<int>(std::floor(center - support));
    int hi = static_cast<int>(std::ceil(center + support));
    lo = std::max(lo, 0);
    hi = std::min(hi, in);
    const std::size_t start = t.weights.size();
    double sum = 0;
    int n = 0;
    for (int i = lo; i < hi && n < max_taps; ++i, ++n) {
      const double d = std::abs((i + 0.5 - center) / support);
      const double v = d < 1 ? 1 - d : 0;
      t.weights.push_back(static_cast<float>(v));
      sum += v;
    }
    if (sum <= 0) {  // cannot happen for in ≥ 1, but never divide by zero
      if (n == 0) t.weights.push_back(0.0f);
      t.weights[start] = 1;
      sum = 1;
      n = std::max(n, 1);
    }
    float* w = &t.weights[start];
    for (int k = 0; k < n; ++k) w[k] = static_cast<float>(w[k] / sum);
    t.first[o] = lo;
    t.count[o] = n;
    t.at[o] = start;
  }
  return t;
}

// Scratch rows up to this size stay allocated for the next page: 4096 RGBA
// pixels.
constexpr std::size_t kKeptScratchFloats = 4096 * 4;

// The most threads one resize takes, its own among them.
constexpr std::size_t kResizeThreads = 4;

std::array<std::array<float, 256>, 3> normalisation_tables() {
  static constexpr float mean[3] = {0.485f, 0.456f, 0.406f};
  static constexpr float stdev[3] = {0.229f, 0.224f, 0.225f};
  std::array<std::array<float, 256>, 3> t{};
  for (int c = 0; c < 3; ++c) {
    for (int v = 0; v < 256; ++v) t[c][v] = (static_cast<float>(v) / 255.0f + (-mean[c])) / stdev[c];
  }
  return t;
}

std::string page_too_large_text(const ImageSize& size) {
  if (size.width > kMaxImageSide || size.height > kMaxImageSide)
    return "the image is " + image_size_text(size) + " pixels; a page image may have at most 65535 pixels a side";
  return "the image is " + image_size_text(size) + " pixels, more than the 40 million a page image may have";
}

// acc[i] += weight × row[i] for i < n. Written eight values at a time so the
// compiler's vector instructions take the eight as one.
void add_weighted_row(float* __restrict acc, const std::uint8_t* __restrict row, float weight, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (std::size_t k = 0; k < 8; ++k) acc[i + k] += weight * static_cast<float>(row[i + k]);
  }
  for (; i < n; ++i) acc[i] += weight * static_cast<float>(row[i]);
}

}  // namespace

Letterbox letterbox_for(std::uint32_t width, std::uint32_t height) {
  Letterbox b;
  b.width = width;
  b.height = height;
  const float side = static_cast<float>(kModelSide);
  b.scale = std::min(side / static_cast<float>(width), side / static_cast<float>(height));
  // A very long, thin page can round one side to nothing; it keeps one pixel.
  b.new_width = std::clamp(static_cast<int>(std::round(static_cast<float>(width) * b.scale)), 1, kModelSide);
  b.new_height = std::clamp(static_cast<int>(std::round(static_cast<float>(height) * b.scale)), 1, kModelSide);
  b.pad_x = (kModelSide - b.new_width) / 2;
  b.pad_y = (kModelSide - b.new_height) / 2;
  return b;
}

std::optional<std::string> page_size_problem(const std::vector<std::uint8_t>& encoded) {
  const auto size = encoded_image_size(encoded);
  if (!size || image_size_allowed(*size, kMaxPagePixels)) return std::nullopt;
  return page_too_large_text(*size);
}

Result<DecodedImage> decode_image(const std::vector<std::uint8_t>& encoded) {
  if (auto png = decode_page_png(encoded, kMaxPagePixels)) {
    if (!*png) return err(png->error());
    const PngRows& rows = **png;
    const PixelView v{rows.pixels(), rows.width, rows.height, rows.stride, rows.channels};
    return DecodedImage(std::static_pointer_cast<void>(rows.bytes), v);
  }
  DecodeOutcome out = decode_pixbuf(encoded, kMaxPagePixels);
  if (!out.pixbuf) {
    switch (out.failure.kind) {
      case DecodeFailure::Kind::Unrecognised:
        return err("the image format could not be recognised: a page image must be PNG, JPEG, WebP, TIFF, GIF, BMP or PNM");
      case DecodeFailure::Kind::TooLarge: return err(page_too_large_text(out.failure.size));
      case DecodeFailure::Kind::Decoder: return err(out.failure.message);
    }
  }
  GdkPixbuf* pixbuf = out.pixbuf.get();
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_n_channels(pixbuf) < 3)
    return err("the image's pixel format is not supported");
  PixelView v;
  v.width = gdk_pixbuf_get_width(pixbuf);
  v.height = gdk_pixbuf_get_height(pixbuf);
  v.channels = gdk_pixbuf_get_n_channels(pixbuf);
  v.stride = gdk_pixbuf_get_rowstride(pixbuf);
  v.data = gdk_pixbuf_read_pixels(pixbuf);
  return DecodedImage(std::static_pointer_cast<void>(out.pixbuf), v);
}

void resize_triangle(const PixelView& src, int width, int height, RgbImage& dst) {
  dst.width = width;
  dst.height = height;
  dst.pixels.resize(static_cast<std::size_t>(width) * height * 3);
  const int ch = src.channels;
  if (src.width == width && src.height == height) {
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = src.data + static_cast<std::size_t>(y) * src.stride;
      std::uint8_t* out = &dst.pixels[static_cast<std::size_t>(y) * width * 3];
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) out[x * 3 + c] = row[x * ch + c];
    }
    return;
  }
  const Taps h = triangle_taps(src.width, width);
  const Taps v = triangle_taps(src.height, height);
  // Vertical pass first, on the source rows each output row needs, into
  // floats; then the horizontal one into bytes. Output rows are independent:
  // a few threads take a band of them each. Each thread's scratch row is kept
  // between calls while it is small (a side is at most 65535 pixels, so it
  // never passes 1 MiB), and released after a wide one.
  const std::size_t row_len = static_cast<std::size_t>(src.width) * ch;  // all channels, alpha too: one flat loop
  auto band = [&](int y0, int y1) {
    thread_local std::vector<float> acc;
    struct Release {
      std::vector<float>& row;
      ~Release() {
        if (row.capacity() > kKeptScratchFloats) std::vector<float>().swap(row);
      }
    } release{acc};
    acc.resize(row_len);
    for (int y = y0; y < y1; ++y) {
      std::fill(acc.begin(), acc.end(), 0.0f);
      const float* w = &v.weights[v.at[y]];
      float* a = acc.data();
      for (int k = 0; k < v.count[y]; ++k) {
        add_weighted_row(a, src.data + static_cast<std::size_t>(v.first[y] + k) * src.stride, w[k], row_len);
      }
      std::uint8_t* out = &dst.pixels[static_cast<std::size_t>(y) * width * 3];
      for (int x = 0; x < width; ++x) {
        const float* hw = &h.weights[h.at[x]];
        const float* p = &acc[static_cast<std::size_t>(h.first[x]) * ch];
        float r = 0, g = 0, b = 0;
        for (int k = 0; k < h.count[x]; ++k, p += ch) {
          r += hw[k] * p[0];
          g += hw[k] * p[1];
          b += hw[k] * p[2];
        }
        out[x * 3] = static_cast<std::uint8_t>(std::clamp(std::round(r), 0.0f, 255.0f));
        out[x * 3 + 1] = static_cast<std::uint8_t>(std::clamp(std::round(g), 0.0f, 255.0f));
        out[x * 3 + 2] = static_cast<std::uint8_t>(std::clamp(std::round(b), 0.0f, 255.0f));
      }
    }
  };
  // A band is worth a thread from about a megabyte of source pixels on.
  const std::size_t source_bytes = row_len * static_cast<std::size_t>(src.height);
  const int bands = static_cast<int>(std::clamp<std::size_t>(
      std::min<std::size_t>(source_bytes >> 20, std::max(1u, std::thread::hardware_concurrency())), 1, kResizeThreads));
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(bands - 1);
    for (int i = 1; i < bands; ++i) helpers.emplace_back(band, height * i / bands, height * (i + 1) / bands);
  } catch (const std::exception&) {
    // No thread to be had: the bands not handed out are done here.
  }
  band(0, height / bands);
  for (int i = static_cast<int>(helpers.size()) + 1; i < bands; ++i) band(height * i / bands, height * (i + 1) / bands);
  for (std::thread& t : helpers) t.join();
}

void letterbox_into(const PixelView& page, ModelInput& in) {
  static const auto tables = normalisation_tables();
  in.box = letterbox_for(static_cast<std::uint32_t>(page.width), static_cast<std::uint32_t>(page.height));
  thread_local RgbImage scaled;
  resize_triangle(page, in.box.new_width, in.box.new_height, scaled);
  constexpr std::size_t plane = static_cast<std::size_t>(kModelSide) * kModelSide;
  in.tensor.resize(plane * 3);
  for (int c = 0; c < 3; ++c) std::fill_n(in.tensor.begin() + c * plane, plane, tables[c][kPadGrey]);
  for (int y = 0; y < scaled.height; ++y) {
    const std::uint8_t* row = &scaled.pixels[static_cast<std::size_t>(y) * scaled.width * 3];
    const std::size_t at = static_cast<std::size_t>(y + in.box.pad_y) * kModelSide + in.box.pad_x;
    for (int c = 0; c < 3; ++c) {
      float* out = &in.tensor[c * plane + at];
      const auto& t = tables[c];
      for (int x = 0; x < scaled.width; ++x) out[x] = t[row[x * 3 + c]];
    }
  }
}

Result<void> prepare_page(const std::vector<std::uint8_t>& encoded, ModelInput& into) {
  auto page = decode_image(encoded);
  if (!page) return err(page.error());
  letterbox_into(page->view(), into);
  return {};
}

Result<ModelInput> prepare_page(const std::vector<std::uint8_t>& encoded) {
  ModelInput in;
  if (auto r = prepare_page(encoded, in); !r) return err(r.error());
  return in;
}

}  // namespace quorvel::layout
