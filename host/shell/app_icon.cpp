/*
 * Decodes the compiled-in PNG through a GdkPixbuf loader and scales it to a square of the asked
 * size, giving a new reference, or null when loading fails.
 */
#include "host/shell/app_icon.h"

#include "host/icon.h"

namespace quorvel::shell {

GdkPixbuf* app_logo(int size) {
  const std::string_view png = large_icon_png();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* scaled = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* full = gdk_pixbuf_loader_get_pixbuf(loader))
      scaled = gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_HYPER);
  } else {
    // A failed write still needs the loader closed before its last reference goes.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return scaled;
}

}  // namespace quorvel::shell
