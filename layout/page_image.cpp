#include "layout/page_image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "host/image_size.h"

namespace quorvel::layout {
namespace {

struct Taps {
  std::vector<int> first;       // first source index per output index
  std::vector<int> count;       // number of taps per output index
  std::vector<float> weights;   // `max_taps` weights per output index
  int max_taps = 0;
};

// Triangle-filter taps from `in` samples to `out` samples along one axis.
Taps triangle_taps(int in, int out) {
  Taps t;
  const double ratio = static_cast<double>(in) / out;
  const double support = std::max(1.0, ratio);  // the filter's half width in source pixels
  t.max_taps = static_cast<int>(std::ceil(support * 2)) + 1;
  t.first.resize(out);
  t.count.resize(out);
  t.weights.assign(static_cast<std::size_t>(out) * t.max_taps, 0.0f);
  for (int o = 0; o < out; ++o) {
    const double center = (o + 0.5) * ratio;
    int lo = static_cast<int>(std::floor(center - support));
    int hi = static_cast<int>(std::ceil(center + support));
    lo = std::max(lo, 0);
    hi = std::min(hi, in);
    double sum = 0;
    int n = 0;
    float* w = &t.weights[static_cast<std::size_t>(o) * t.max_taps];
    for (int i = lo; i < hi && n < t.max_taps; ++i, ++n) {
      const double d = std::abs((i + 0.5 - center) / support);
      const double v = d < 1 ? 1 - d : 0;
      w[n] = static_cast<float>(v);
      sum += v;
    }
    if (sum <= 0) {  // cannot happen for in ≥ 1, but never divide by zero
      w[0] = 1;
      sum = 1;
      n = std::max(n, 1);
    }
    for (int k = 0; k < n; ++k) w[k] = static_cast<float>(w[k] / sum);
    t.first[o] = lo;
    t.count[o] = n;
  }
  return t;
}

std::array<std::array<float, 256>, 3> normalisation_tables() {
  static constexpr float mean[3] = {0.485f, 0.456f, 0.406f};
  static constexpr float stdev[3] = {0.229f, 0.224f, 0.225f};
  std::array<std::array<float, 256>, 3> t{};
  for (int c = 0; c < 3; ++c) {
    for (int v = 0; v < 256; ++v) t[c][v] = (static_cast<float>(v) / 255.0f + (-mean[c])) / stdev[c];
  }
  return t;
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

Result<DecodedImage> decode_image(const std::vector<std::uint8_t>& encoded) {
  if (auto size = encoded_image_size(encoded); size && size->width * size->height > kMaxPagePixels) {
    return err("the image is " + std::to_string(size->width) + " × " + std::to_string(size->height) +
               " pixels, more than the 100 million a page image may have");
  }
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // Formats whose size we cannot read up front (TIFF) are checked when the
  // loader learns it, before their pixels are decoded.
  bool too_large = false;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, gint w, gint h, gpointer flag) {
                     if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kMaxPagePixels) {
                       *static_cast<bool*>(flag) = true;
                       gdk_pixbuf_loader_set_size(l, 1, 1);
                     }
                   }),
                   &too_large);
  GError* e = nullptr;
  gboolean ok = encoded.empty() ? TRUE : gdk_pixbuf_loader_write(loader, encoded.data(), encoded.size(), &e);
  if (ok) {
    ok = gdk_pixbuf_loader_close(loader, &e);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  std::string why;
  if (!ok) {
    why = e != nullptr ? e->message : "the image could not be decoded";
    if (e != nullptr) g_error_free(e);
  }
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (ok && too_large) why = "the image has more than the 100 million pixels a page image may have";
  else if (ok && pixbuf == nullptr) why = "the image format could not be recognised";
  else if (ok && (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_n_channels(pixbuf) < 3))
    why = "the image's pixel format is not supported";
  if (!why.empty()) {
    g_object_unref(loader);
    return err(why);
  }
  g_object_ref(pixbuf);
  g_object_unref(loader);
  PixelView v;
  v.width = gdk_pixbuf_get_width(pixbuf);
  v.height = gdk_pixbuf_get_height(pixbuf);
  v.channels = gdk_pixbuf_get_n_channels(pixbuf);
  v.stride = gdk_pixbuf_get_rowstride(pixbuf);
  v.data = gdk_pixbuf_read_pixels(pixbuf);
  return DecodedImage(std::shared_ptr<void>(pixbuf, [](void* p) { g_object_unref(p); }), v);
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
  // floats; then the horizontal one into bytes. The scratch rows are kept
  // between calls.
  thread_local std::vector<float> acc;
  const std::size_t row_len = static_cast<std::size_t>(src.width) * ch;  // all channels, alpha too: one flat loop
  acc.resize(row_len);
  for (int y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = &v.weights[static_cast<std::size_t>(y) * v.max_taps];
    float* a = acc.data();
    for (int k = 0; k < v.count[y]; ++k) {
      const std::uint8_t* row = src.data + static_cast<std::size_t>(v.first[y] + k) * src.stride;
      const float wk = w[k];
      for (std::size_t i = 0; i < row_len; ++i) a[i] += wk * static_cast<float>(row[i]);
    }
    std::uint8_t* out = &dst.pixels[static_cast<std::size_t>(y) * width * 3];
    for (int x = 0; x < width; ++x) {
      const float* hw = &h.weights[static_cast<std::size_t>(x) * h.max_taps];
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
