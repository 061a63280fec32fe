// The application's icon as the shell shows it, from the compiled-in images.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace quorvel::shell {

// The icon at `size` × `size` pixels (a new reference), or null when the
// image cannot be decoded.
GdkPixbuf* app_logo(int size);

}  // namespace quorvel::shell
