/*
 * Keeps one process-wide atomic flag that any thread may set, read or clear.
 */
#include "layout/long_work.h"

#include <atomic>

namespace quorvel::layout {
namespace {
std::atomic<bool> g_stop{false};
}

void request_stop() { g_stop = true; }
bool stop_requested() { return g_stop; }
void clear_stop_request() { g_stop = false; }

}  // namespace quorvel::layout
