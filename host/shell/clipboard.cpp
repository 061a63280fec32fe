#include "host/shell/clipboard.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "host/image_decode.h"
#include "host/image_size.h"
#include "store/clips.h"

namespace quorvel::shell {
namespace {

Answer null_answer() { return {Answer::Kind::Json, "null", {}}; }
Answer error_answer(std::string text) { return {Answer::Kind::Error, std::move(text), {}}; }

Answer png_answer(GdkPixbuf* pixbuf) {
  if (!pixbuf) return null_answer();
  const auto pixels = static_cast<std::uint64_t>(gdk_pixbuf_get_width(pixbuf)) *
                      static_cast<std::uint64_t>(gdk_pixbuf_get_height(pixbuf));
  if (pixels > kMaxClipboardPixels) return error_answer("clipboard image too large: more than 100 million pixels");
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* e = nullptr;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &e, nullptr)) {
    std::string msg = std::string("could not read the clipboard image: ") + (e && e->message ? e->message : "unknown error");
    g_clear_error(&e);
    return error_answer(msg);
  }
  Answer a{Answer::Kind::Bytes, {}, std::vector<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buffer),
                                                                 reinterpret_cast<std::uint8_t*>(buffer) + size)};
  g_free(buffer);
  return a;
}

}  // namespace

Result<void> copy_image_to_clipboard(const std::vector<std::uint8_t>& encoded) {
  // Only formats whose header gives their size are decoded, each by its own
  // loader, after the size is checked.
  DecodeOutcome out = decode_pixbuf(encoded, kMaxClipboardPixels);
  if (!out.pixbuf) {
    switch (out.failure.kind) {
      case DecodeFailure::Kind::Unrecognised: return err(kClipboardImageUnknown);
      case DecodeFailure::Kind::TooLarge: {
        auto problem = clipboard_size_problem(out.failure.size);
        return err(problem ? *problem : std::string(kClipboardImageTooLarge));
      }
      case DecodeFailure::Kind::Decoder: return err("could not decode image: " + out.failure.message);
    }
  }
  gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), out.pixbuf.get());
  return {};
}

// Whatever format the clipboard's owner offers the image in, GTK reads it
// (PNG, JPEG, GIF, BMP, ...). The web view itself shows the page only PNG.
void read_clipboard_image(std::function<void(Answer)> done) {
  auto* owned = new std::function<void(Answer)>(std::move(done));
  gtk_clipboard_request_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                              +[](GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
                                auto* reply = static_cast<std::function<void(Answer)>*>(data);
                                Answer a = null_answer();
                                try {
                                  a = png_answer(pixbuf);
                                } catch (const std::exception& e) {
                                  std::fprintf(stderr, "reading the clipboard failed: %s\n", e.what());
                                }
                                (*reply)(std::move(a));
                                delete reply;
                              },
                              owned);
}

}  // namespace quorvel::shell
