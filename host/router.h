// The command router: maps each named command from the page to its handler,
// converts the arguments, and answers with the handler's result or error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/platform.h"
#include "host/worker_pool.h"
#include "layout/ollama_server.h"

namespace quorvel {

// One answer to one call.
struct Answer {
  enum class Kind { Json, Bytes, Error } kind;
  std::string text;                 // compact JSON text, or the error text
  std::vector<std::uint8_t> bytes;  // for Kind::Bytes (byte results go back as raw binary)
};

// One call from the page.
struct Call {
  std::string name;  // command name, byte-exact
  std::string body;  // the request body as received (JSON text of the argument object, or raw bytes)
};

// What the handlers keep between calls, each part behind its own lock.
struct ManagedState {
  explicit ManagedState(OllamaServerOptions ollama_options) : ollama(std::move(ollama_options)) {}
  OllamaServer ollama;
};

class Router {
 public:
  explicit Router(Platform& platform, OllamaServerOptions ollama_options = bundled_ollama_options());
  // Asks long layout work to stop, finishes the tasks still queued on the
  // pools and joins them.
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Returns false (and never calls reply) when the name is not one of the 22
  // commands; otherwise calls reply exactly once: at once on the calling (main)
  // thread, or later on the main thread through platform.post_to_main for the
  // commands run on a thread (start_bundled_ollama, the layout commands, the
  // sidecar, clip, saved-file and global-group commands) and for any body from
  // 256 KiB on, which is parsed off the main thread. Sidecar, clip, saved-file
  // and global-group commands run one at a time in the order given.
  bool dispatch_command(Call call, std::function<void(Answer)> reply);

  // Waits at most `limit` for the sidecar and clip commands still queued or
  // running on the store thread, so a quit does not cut a save short. Answers
  // how many were left unfinished (0 when all are done).
  std::size_t finish_store_work(std::chrono::milliseconds limit);

  // Stops what the host started (the local model server's child) before the
  // process ends.
  void quit();

 private:
  struct StopRequestReset {
    ~StopRequestReset();
  };

  Platform& platform_;
  ManagedState state_;
  StopRequestReset stop_request_reset_;  // destroyed after both pools are joined
  WorkerPool pool_;
  WorkerPool layout_pool_;  // detect_page_layout and run_docling_layout, one at a time
  WorkerPool store_pool_;   // sidecars, clips, saved files and global groups, one at a time in order
};

// The most bytes a command's request body may have, with room for its largest
// real use (a sidecar of 100,000 snippets, a clip image); the shell's own
// commands and the ones that take a few paths and flags have kSmallBodyLimit.
// The shell stops reading a body once it passes the limit; the router refuses
// it unparsed.
std::size_t request_body_limit(std::string_view name);
inline constexpr std::size_t kKeyStoreBodyLimit = 64 * 1024;
inline constexpr std::size_t kSmallBodyLimit = 64 * 1024;

// The refusal of a body over its command's limit.
std::string request_too_large_text(std::string_view name, std::size_t limit);

// The shell's rejection of a name the router declined: "command <name> not found".
std::string command_not_found_text(std::string_view name);

}  // namespace quorvel
