// The system clipboard's images: a clip copied onto it, and the image another
// program put there read for a paste. Images are decoded and encoded on a
// thread of their own, never on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/result.h"
#include "host/router.h"

namespace quorvel::shell {

// Checks and decodes an encoded clip image (PNG, JPEG, ...) on the calling
// thread, which must not be the main thread, and then has the main thread put
// it on the system clipboard. The clipboard holds it as PNG bytes (the clip's
// own when it is a PNG), which are served as they are to a program asking for
// PNG, and converted when one asks for another image format.
Result<void> copy_image_to_clipboard(const std::vector<std::uint8_t>& encoded);

// Where a pasted image is kept: the clip `clip_id` of the document `doc_path`
// (whose clip folder is made when missing).
struct PastedClip {
  std::string doc_path;
  std::string clip_id;
};

// The image on the system clipboard as PNG bytes (Answer::Kind::Bytes), null
// when the clipboard holds no image, or a refusal; `done` is called once, on
// the main thread, after this returns. Only a PNG or JPEG image is read, its
// size checked from its header before it is decoded; a PNG is kept as it is
// once it decodes, a JPEG re-encoded as PNG. With `keep`, the PNG is written
// as that clip on the image thread instead, and the answer is
// {"imagePath": the clip's image path}: the bytes never cross to the page.
void read_clipboard_image(std::optional<PastedClip> keep, std::function<void(Answer)> done);

// Calls `changed` on the main thread each time the system clipboard gets a new
// owner, and once now: with nothing while its targets are asked for, then
// with whether it offers an image of any type (the paste then takes the image
// or refuses it, and never the text). Watches for the life of the app.
void watch_clipboard_images(std::function<void(std::optional<bool>)> changed);

}  // namespace quorvel::shell
