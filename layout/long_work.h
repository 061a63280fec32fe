// A process-wide request that the layout module's long work (a model
// download, the Docling script) stop early: set when the application quits so
// that its worker threads can be joined at once.
#pragma once

namespace quorvel::layout {

void request_stop();
bool stop_requested();
// For tests: clears the request again.
void clear_stop_request();

}  // namespace quorvel::layout
