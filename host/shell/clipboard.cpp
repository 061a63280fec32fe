#include "host/shell/clipboard.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "host/image_decode.h"
#include "host/image_size.h"
#include "host/shell/ipc_transport.h"
#include "host/worker_pool.h"
#include "store/clips.h"

namespace quorvel::shell {
namespace {

// A pasted image beyond this many bytes is refused: the page keeps none larger.
constexpr std::size_t kMaxPastedImageBytes = 64 * 1024 * 1024;

const char kPastePrefix[] = "clipboard image not pasted: ";

Answer null_answer() { return json_answer(nullptr); }
Answer refusal(const std::string& reason) { return error_answer(kPastePrefix + reason); }

GtkClipboard* system_clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// Runs `task` on the main thread from its loop, whichever thread asks.
void on_main(std::function<void()> task) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer p) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(p))();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "the clipboard failed: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "the clipboard failed\n");
        }
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

// Pasted images are decoded one at a time, in the order asked.
WorkerPool& image_thread() {
  static WorkerPool pool(1);
  return pool;
}

Result<std::vector<std::uint8_t>> png_of(GdkPixbuf* pixbuf) {
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* e = nullptr;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &e, nullptr)) {
    std::string msg = e && e->message ? e->message : "unknown error";
    g_clear_error(&e);
    return err(msg);
  }
  std::vector<std::uint8_t> out(reinterpret_cast<std::uint8_t*>(buffer), reinterpret_cast<std::uint8_t*>(buffer) + size);
  g_free(buffer);
  return out;
}

std::string mb_text(std::size_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return buf;
}

// The reason a declared size is refused, or nothing.
std::optional<std::string> size_problem(const ImageSize& size) {
  if (size.width > kMaxImageSide || size.height > kMaxImageSide)
    return "it is " + image_size_text(size) + " pixels, more than " + std::to_string(kMaxImageSide) + " pixels a side";
  if (!image_size_allowed(size, kMaxClipboardPixels))
    return "it is " + image_size_text(size) + " pixels, more than the " +
           std::to_string(kMaxClipboardPixels / 1'000'000) + " million an image may have";
  return std::nullopt;
}

// --- copying ------------------------------------------------------------------

// What the clipboard holds while the app owns it: the image as PNG bytes.
struct Held {
  std::vector<std::uint8_t> png;
};

void serve(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const auto* held = static_cast<const Held*>(data);
  const GdkAtom target = gtk_selection_data_get_target(selection);
  if (target == gdk_atom_intern_static_string("image/png")) {
    gtk_selection_data_set(selection, target, 8, held->png.data(), static_cast<gint>(held->png.size()));
    return;
  }
  // Another image format: decoded and converted now, for this request only.
  DecodeOutcome out = decode_pixbuf(held->png, kMaxClipboardPixels);
  if (out.pixbuf) gtk_selection_data_set_pixbuf(selection, out.pixbuf.get());
}

void forget(GtkClipboard*, gpointer data) { delete static_cast<Held*>(data); }

void hold_on_clipboard(std::unique_ptr<Held> held) {
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_image_targets(list, 0, TRUE);  // PNG first
  gint n = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
  gtk_target_list_unref(list);
  GtkClipboard* clipboard = system_clipboard();
  if (gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(n), serve, forget, held.get())) {
    held.release();  // forget() deletes it
    // A clipboard manager keeping the image after the app quits takes the PNG.
    GtkTargetEntry png{const_cast<gchar*>("image/png"), 0, 0};
    gtk_clipboard_set_can_store(clipboard, &png, 1);
  }
  gtk_target_table_free(targets, n);
}

// --- pasting ------------------------------------------------------------------

struct Paste {
  std::function<void(Answer)> done;
  std::optional<PastedClip> keep;
  std::string target;
};

void finish(Paste* paste, Answer a) {
  std::unique_ptr<Paste> owned(paste);
  owned->done(std::move(a));
}

bool is_png_target(const std::string& t) { return t == "image/png"; }
bool is_jpeg_target(const std::string& t) { return t == "image/jpeg" || t == "image/jpg" || t == "image/pjpeg"; }

// The answer of a pasted image's PNG bytes: the bytes, or the image path of
// the clip they were written as.
Answer kept(const std::optional<PastedClip>& keep, std::vector<std::uint8_t> png) {
  if (!keep) return Answer{Answer::Kind::Bytes, {}, std::move(png)};
  auto path = write_clip(keep->doc_path, keep->clip_id, png, DocumentFolder::Create);
  if (!path) return refusal("could not keep it: " + path.error());
  return json_answer(nlohmann::json{{"imagePath", *path}});
}

// Decodes on the image thread, and encodes a JPEG as PNG there; a PNG that
// decodes is kept as it is. Answers on the main thread.
void convert_to_png(Paste* paste, std::vector<std::uint8_t> bytes, ImageFormat format) {
  image_thread().submit([paste, bytes = std::move(bytes), format]() mutable {
    Answer a = null_answer();
    try {
      DecodeOutcome out = decode_pixbuf(bytes, kMaxClipboardPixels);
      if (!out.pixbuf) {
        if (out.failure.kind == DecodeFailure::Kind::TooLarge) {
          auto problem = size_problem(out.failure.size);
          a = refusal(problem ? *problem : "it is too large");
        } else {
          a = refusal("could not decode image: " + out.failure.message);
        }
      } else if (format == ImageFormat::Png) {
        out.pixbuf.reset();
        a = kept(paste->keep, std::move(bytes));
      } else if (auto png = png_of(out.pixbuf.get())) {
        out.pixbuf.reset();
        a = kept(paste->keep, std::move(*png));
      } else {
        a = refusal("could not encode it as PNG: " + png.error());
      }
    } catch (const std::exception& e) {
      a = refusal(e.what());
    }
    on_main([paste, a = std::move(a)]() mutable { finish(paste, std::move(a)); });
  });
}

void on_contents(GtkClipboard*, GtkSelectionData* selection, gpointer data) {
  auto* paste = static_cast<Paste*>(data);
  const gint length = selection ? gtk_selection_data_get_length(selection) : -1;
  if (length < 0) {
    finish(paste, refusal("the program that owns the clipboard did not hand over its " + paste->target));
    return;
  }
  if (static_cast<std::size_t>(length) > kMaxPastedImageBytes) {
    finish(paste, refusal("it is " + mb_text(static_cast<std::size_t>(length)) + ", more than the " +
                          mb_text(kMaxPastedImageBytes) + " an image may have"));
    return;
  }
  const guchar* p = gtk_selection_data_get_data(selection);
  std::vector<std::uint8_t> bytes(p, p + length);
  // Only PNG and JPEG, whatever the target claimed, and only a declared size
  // within the limits reaches a loader.
  const auto header = read_image_header(bytes);
  if (!header || (header->format != ImageFormat::Png && header->format != ImageFormat::Jpeg)) {
    finish(paste, refusal("its " + paste->target + " data is not a readable PNG or JPEG image"));
    return;
  }
  if (auto problem = size_problem(header->size)) {
    finish(paste, refusal(*problem));
    return;
  }
  convert_to_png(paste, std::move(bytes), header->format);
}

void on_targets(GtkClipboard* clipboard, GdkAtom* atoms, gint n, gpointer data) {
  auto* paste = static_cast<Paste*>(data);
  std::string png, jpeg, other;
  for (gint i = 0; i < n && atoms; ++i) {
    gchar* name = gdk_atom_name(atoms[i]);
    const std::string t = name ? name : "";
    g_free(name);
    if (is_png_target(t)) png = t;
    else if (is_jpeg_target(t) && jpeg.empty()) jpeg = t;
    else if (t.rfind("image/", 0) == 0 && other.empty()) other = t;
  }
  paste->target = !png.empty() ? png : jpeg;
  if (paste->target.empty()) {
    if (other.empty()) finish(paste, null_answer());
    else finish(paste, refusal("only PNG and JPEG images can be pasted, and the clipboard offers " + other));
    return;
  }
  // Asked from the main loop, once GTK is done with the targets' transfer.
  on_main([clipboard, paste] {
    gtk_clipboard_request_contents(clipboard, gdk_atom_intern(paste->target.c_str(), FALSE), on_contents, paste);
  });
}

// --- watching --------------------------------------------------------------------

struct Watch {
  std::function<void(std::optional<bool>)> changed;
  unsigned asked = 0;  // the latest change's number: an older answer is dropped
};

void ask_targets(Watch* watch) {
  struct Ask {
    Watch* watch;
    unsigned number;
  };
  watch->changed(std::nullopt);
  gtk_clipboard_request_targets(
      system_clipboard(),
      [](GtkClipboard*, GdkAtom* atoms, gint n, gpointer data) {
        std::unique_ptr<Ask> ask(static_cast<Ask*>(data));
        if (ask->number != ask->watch->asked) return;
        bool image = false;
        for (gint i = 0; i < n && atoms && !image; ++i) {
          gchar* name = gdk_atom_name(atoms[i]);
          image = name && std::string(name).rfind("image/", 0) == 0;
          g_free(name);
        }
        ask->watch->changed(image);
      },
      new Ask{watch, ++watch->asked});
}

}  // namespace

void watch_clipboard_images(std::function<void(std::optional<bool>)> changed) {
  auto* watch = new Watch{std::move(changed)};  // never freed: it watches until the app ends
  g_signal_connect(system_clipboard(), "owner-change",
                   G_CALLBACK(+[](GtkClipboard*, GdkEvent*, gpointer data) { ask_targets(static_cast<Watch*>(data)); }),
                   watch);
  ask_targets(watch);
}

Result<void> copy_image_to_clipboard(const std::vector<std::uint8_t>& encoded) {
  // Only formats whose header gives their size are decoded, each by its own
  // loader, after the size is checked; the pixels are dropped once the image
  // is known to decode.
  const auto header = read_image_header(encoded);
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
  auto held = std::make_unique<Held>();
  if (header && header->format == ImageFormat::Png) {
    held->png = encoded;
  } else {
    auto png = png_of(out.pixbuf.get());
    if (!png) return err("could not copy image: " + png.error());
    held->png = std::move(*png);
  }
  out.pixbuf.reset();
  on_main([held = std::shared_ptr<Held>(std::move(held))] {
    hold_on_clipboard(std::make_unique<Held>(std::move(*held)));
  });
  return {};
}

void read_clipboard_image(std::optional<PastedClip> keep, std::function<void(Answer)> done) {
  auto* paste = new Paste{std::move(done), std::move(keep), {}};
  gtk_clipboard_request_targets(system_clipboard(), on_targets, paste);
}

}  // namespace quorvel::shell
