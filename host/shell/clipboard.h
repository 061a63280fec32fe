// The system clipboard's images: a clip copied onto it, and the image another
// program put there read for a paste.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "host/result.h"
#include "host/router.h"

namespace quorvel::shell {

// Decodes an encoded image (PNG, JPEG, ...) and puts it on the system clipboard.
Result<void> copy_image_to_clipboard(const std::vector<std::uint8_t>& encoded);

// The image on the system clipboard as PNG bytes (Answer::Kind::Bytes), null
// when the clipboard holds no image, or an error text; `done` is called once,
// on the main thread, after this returns.
void read_clipboard_image(std::function<void(Answer)> done);

}  // namespace quorvel::shell
