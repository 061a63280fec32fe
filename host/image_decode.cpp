#include "host/image_decode.h"

#include <algorithm>

namespace quorvel {
namespace {

struct Feed {
  std::uint64_t max_pixels = 0;
  bool too_large = false;
  ImageSize reported;
};

// The loader reports the size it found before it allocates the pixels. A
// size over the limits is set to 0 × 0, which makes every loader stop there
// with an error of its own (as when only an image's size is asked for), even
// one that holds the whole file and decodes it at close.
void on_size_prepared(GdkPixbufLoader* loader, gint w, gint h, gpointer data) {
  auto* f = static_cast<Feed*>(data);
  f->reported = ImageSize{static_cast<std::uint64_t>(std::max(w, 0)), static_cast<std::uint64_t>(std::max(h, 0))};
  if (!image_size_allowed(f->reported, f->max_pixels)) {
    f->too_large = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

DecodeOutcome failed(DecodeFailure::Kind kind, ImageSize size = {}, std::string message = {}) {
  DecodeOutcome o;
  o.failure = {kind, size, std::move(message)};
  return o;
}

}  // namespace

DecodeOutcome decode_pixbuf(const std::vector<std::uint8_t>& encoded, std::uint64_t max_pixels) {
  const auto header = read_image_header(encoded);
  if (!header) return failed(DecodeFailure::Kind::Unrecognised);
  if (!image_size_allowed(header->size, max_pixels)) return failed(DecodeFailure::Kind::TooLarge, header->size);
  return decode_with_loader(encoded, header->format, max_pixels);
}

DecodeOutcome decode_with_loader(const std::vector<std::uint8_t>& encoded, ImageFormat format,
                                 std::uint64_t max_pixels) {
  GError* e = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(image_loader_name(format), &e);
  if (loader == nullptr) {
    std::string msg = e != nullptr ? e->message : "no loader for the image's format";
    g_clear_error(&e);
    return failed(DecodeFailure::Kind::Decoder, {}, msg);
  }
  // A loader that finds another size than the header's (a second frame
  // header, a damaged file) is stopped when it reports it; an allowed size is
  // never changed, as scaling decodes the whole image first.
  Feed feed{max_pixels, false, {}};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &feed);
  constexpr std::size_t kPiece = 64 * 1024;
  bool ok = true;
  for (std::size_t at = 0; ok && !feed.too_large && at < encoded.size(); at += kPiece) {
    ok = gdk_pixbuf_loader_write(loader, encoded.data() + at, std::min(kPiece, encoded.size() - at), &e);
  }
  if (!feed.too_large) {
    if (ok) {
      ok = gdk_pixbuf_loader_close(loader, &e);
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
  } else {
    g_clear_error(&e);
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  if (feed.too_large) {
    g_clear_error(&e);
    g_object_unref(loader);
    return failed(DecodeFailure::Kind::TooLarge, feed.reported);
  }
  if (!ok) {
    std::string msg = e != nullptr ? e->message : "the image could not be decoded";
    g_clear_error(&e);
    g_object_unref(loader);
    return failed(DecodeFailure::Kind::Decoder, {}, msg);
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf == nullptr) {
    g_object_unref(loader);
    return failed(DecodeFailure::Kind::Decoder, {}, "the image could not be decoded");
  }
  g_object_ref(pixbuf);
  g_object_unref(loader);
  DecodeOutcome o;
  o.pixbuf = std::shared_ptr<GdkPixbuf>(pixbuf, [](GdkPixbuf* p) { g_object_unref(p); });
  return o;
}

}  // namespace quorvel
